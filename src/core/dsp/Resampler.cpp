/*
 * Converts a 16-bit I/Q stream from one sample rate to another with a table of windowed-sinc
 * filters. configure() sets the rates and builds the table; process() then steps a fractional read
 * position through the input, blends two neighbouring table rows for each output and sums the taps
 * over both planes. The last kTaps inputs and the leftover position carry into the next call, so
 * the stream may be cut into blocks of different sizes. With equal or nonpositive rates the
 * samples pass through unchanged.
 */
#include "core/dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dspmath/Kaiser.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace zovizid::dsp {

namespace {

std::int16_t roundSaturate(float v) {
    const float r = std::nearbyint(v);  // default rounding: ties to even
    // The negated comparison also sends NaN to -32768, since casting NaN or an out-of-range value
    // would be undefined. A tie such as 2.5 becomes 2.
    if (!(r > -32768.0f)) {
        return -32768;
    }
    if (r > 32767.0f) {
        return 32767;
    }
    return static_cast<std::int16_t>(r);
}

}  // namespace

void Resampler::configure(double in, double out) {
    inRate = in;
    outRate = out;
    active = in > 0.0 && out > 0.0 && in != out;
    histI.clear();
    histQ.clear();
    position = 0.0;
    if (!active) {
        return;
    }
    step = in / out;
    buildTable();
    reset();
}

void Resampler::reset() {
    // Zeros stand in for the input before the stream, so the first output, at position 0, sums
    // zeros only.
    histI.assign(kTaps, 0.0f);
    histQ.assign(kTaps, 0.0f);
    position = 0.0;
}

void Resampler::buildTable() {
    constexpr double kBeta = 7.0;
    constexpr double kHalfSpan = 16.5;  // the window covers 33 samples
    // The band edge is 0.45 of the lower rate, expressed relative to half the input rate, which
    // limits aliasing when the rate drops. From 8 MHz to 2 MHz, g = 0.9 * 2 / 8 = 0.225, an edge
    // of 0.9 MHz.
    const double g = 2.0 * 0.45 * std::min(inRate, outRate) / inRate;
    const double norm = dspmath::besselI0(kBeta);
    // One row more than there are phases, because interpolateTaps reads row r + 1 even for the
    // last phase.
    table.assign(static_cast<std::size_t>(kPhases + 1) * kTaps, 0.0f);
    for (std::uint32_t r = 0; r <= kPhases; ++r) {
        float* row = table.data() + static_cast<std::size_t>(r) * kTaps;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            // At r = 0 the centre lies midway between taps 15 and 16; by r = kPhases it has moved
            // one whole tap later.
            const double t = static_cast<double>(j) - 15.5 - static_cast<double>(r) / kPhases;
            const double x = std::numbers::pi * g * t;
            const double sinc = std::fabs(g * t) < 1e-12 ? 1.0 : std::sin(x) / x;
            const double u = t / kHalfSpan;
            // The kernel ends at its span.
            const double w = std::fabs(u) >= 1.0 ? 0.0 : dspmath::kaiserWindow(u, kBeta, norm);
            row[j] = static_cast<float>(g * sinc * w);
        }
        // Scaling each row to a sum of one gives every phase the same gain at DC, and a blend of
        // two rows then sums to one as well.
        double sum = 0.0;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            sum += row[j];
        }
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            row[j] = static_cast<float>(row[j] / sum);
        }
    }
}

namespace {

constexpr std::uint32_t kGroup = 8;

// One output's interpolated taps: row r and the next, weighted by f.
void interpolateTaps(const float* row0, float f, float* taps) {
    const float* row1 = row0 + Resampler::kTaps;
    for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
        taps[j] = row0[j] + (row1[j] - row0[j]) * f;
    }
}

#if defined(__SSE2__)

// Four outputs in the four lanes: the products of taps j .. j + 3, transposed
// so that each lane holds its own output's, added in tap order.
struct Lanes {
    __m128 i = _mm_setzero_ps();
    __m128 q = _mm_setzero_ps();
};

// A loaded vector holds four taps of one output; after the transpose, t0 holds tap j for all four
// outputs. Products are added one tap at a time because float addition depends on order, and the
// one-by-one loop in process() must give the same samples.
[[gnu::always_inline]] inline void addFour(Lanes& y, const float* const* xi, const float* const* xq, const float (*taps)[Resampler::kTaps],
                    std::uint32_t j) {
    __m128 t0 = _mm_loadu_ps(taps[0] + j), t1 = _mm_loadu_ps(taps[1] + j);
    __m128 t2 = _mm_loadu_ps(taps[2] + j), t3 = _mm_loadu_ps(taps[3] + j);
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    __m128 a0 = _mm_loadu_ps(xi[0] + j), a1 = _mm_loadu_ps(xi[1] + j);
    __m128 a2 = _mm_loadu_ps(xi[2] + j), a3 = _mm_loadu_ps(xi[3] + j);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    __m128 b0 = _mm_loadu_ps(xq[0] + j), b1 = _mm_loadu_ps(xq[1] + j);
    __m128 b2 = _mm_loadu_ps(xq[2] + j), b3 = _mm_loadu_ps(xq[3] + j);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    y.i = _mm_add_ps(y.i, _mm_mul_ps(a0, t0));
    y.q = _mm_add_ps(y.q, _mm_mul_ps(b0, t0));
    y.i = _mm_add_ps(y.i, _mm_mul_ps(a1, t1));
    y.q = _mm_add_ps(y.q, _mm_mul_ps(b1, t1));
    y.i = _mm_add_ps(y.i, _mm_mul_ps(a2, t2));
    y.q = _mm_add_ps(y.q, _mm_mul_ps(b2, t2));
    y.i = _mm_add_ps(y.i, _mm_mul_ps(a3, t3));
    y.q = _mm_add_ps(y.q, _mm_mul_ps(b3, t3));
}

inline void storeFour(const Lanes& y, std::int16_t* oi, std::int16_t* oq) {
    alignas(16) float si[4], sq[4];
    _mm_store_ps(si, y.i);
    _mm_store_ps(sq, y.q);
    for (int k = 0; k < 4; ++k) {
        oi[k] = roundSaturate(si[k]);
        oq[k] = roundSaturate(sq[k]);
    }
}

// The group's eight outputs as two sets of four lanes, whose chains of
// additions interleave.
void sumGroup(const float* const* xi, const float* const* xq, const float (*taps)[Resampler::kTaps],
              std::int16_t* oi, std::int16_t* oq) {
    Lanes a, b;
    // The step of four needs kTaps to be a multiple of 4, or the loads would run past the end of a
    // row.
    for (std::uint32_t j = 0; j < Resampler::kTaps; j += 4) {
        addFour(a, xi, xq, taps, j);
        addFour(b, xi + 4, xq + 4, taps + 4, j);
    }
    storeFour(a, oi, oq);
    storeFour(b, oi + 4, oq + 4);
}

#else

// Eight named sums side by side, for four outputs; each adds its products
// in tap order.
void sumFour(const float* const* xi, const float* const* xq, const float (*taps)[Resampler::kTaps],
             std::int16_t* oi, std::int16_t* oq) {
    float i0 = 0.0f, i1 = 0.0f, i2 = 0.0f, i3 = 0.0f;
    float q0 = 0.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
    for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
        i0 += xi[0][j] * taps[0][j];
        q0 += xq[0][j] * taps[0][j];
        i1 += xi[1][j] * taps[1][j];
        q1 += xq[1][j] * taps[1][j];
        i2 += xi[2][j] * taps[2][j];
        q2 += xq[2][j] * taps[2][j];
        i3 += xi[3][j] * taps[3][j];
        q3 += xq[3][j] * taps[3][j];
    }
    const float si[4] = {i0, i1, i2, i3};
    const float sq[4] = {q0, q1, q2, q3};
    for (int k = 0; k < 4; ++k) {
        oi[k] = roundSaturate(si[k]);
        oq[k] = roundSaturate(sq[k]);
    }
}

void sumGroup(const float* const* xi, const float* const* xq, const float (*taps)[Resampler::kTaps],
              std::int16_t* oi, std::int16_t* oq) {
    sumFour(xi, xq, taps, oi, oq);
    sumFour(xi + 4, xq + 4, taps + 4, oi + 4, oq + 4);
}

#endif

}  // namespace

// Outputs go in groups of eight: each one's sum over the taps is a chain of
// additions that its own order fixes, and eight chains side by side (in
// vector lanes where the processor has them) keep it busy where one alone
// waits on every addition. Every output is summed in the same order as on
// its own, so the samples are the same.
std::size_t Resampler::process(const std::int16_t* inI, const std::int16_t* inQ, std::size_t count,
                               std::vector<std::int16_t>& outI, std::vector<std::int16_t>& outQ) {
    if (!active) {
        outI.insert(outI.end(), inI, inI + count);
        outQ.insert(outQ.end(), inQ, inQ + count);
        return count;
    }
    if (workI_.size() < kTaps + count) {
        workI_.resize(kTaps + count);
        workQ_.resize(kTaps + count);
    }
    // An output at whole position e reads work samples e to e + kTaps - 1, so the kept inputs go
    // in front of the new ones.
    std::copy_n(histI.begin(), kTaps, workI_.begin());
    std::copy_n(histQ.begin(), kTaps, workQ_.begin());
    float* wi = workI_.data();
    float* wq = workQ_.data();
    for (std::size_t k = 0; k < count; ++k) {
        wi[kTaps + k] = static_cast<float>(inI[k]);
        wq[kTaps + k] = static_cast<float>(inQ[k]);
    }
    // Results are appended, and this one offset serves both vectors, so outI and outQ must come in
    // with equal lengths.
    const std::size_t before = outI.size();
    std::size_t n = 0;
    const double end = static_cast<double>(count);
    float taps[kGroup][kTaps];
    const float* xi[kGroup];
    const float* xq[kGroup];
    // A position equal to end is still allowed, as its window stops exactly at the last new
    // sample. With step 1.5 and count 4 the outputs sit at 0, 1.5 and 3; 4.5 ends the loop and
    // leaves 0.5 for the next call.
    while (position <= end) {
        std::uint32_t g = 0;
        for (; g < kGroup && position <= end; ++g) {
            const double whole = std::floor(position);
            const double v = (position - whole) * kPhases;
            const auto r = static_cast<std::uint32_t>(v);
            const auto f = static_cast<float>(v - r);
            interpolateTaps(table.data() + static_cast<std::size_t>(r) * kTaps, f, taps[g]);
            const auto e = static_cast<std::size_t>(whole);
            xi[g] = wi + e;
            xq[g] = wq + e;
            position += step;
        }
        // Room for a full group is made before the pointers are taken, since resize may move the
        // storage. The extra count / 2 makes growth rarer, and the resize after the loop trims it.
        if (outI.size() < before + n + kGroup) {
            outI.resize(before + n + kGroup + count / 2);
            outQ.resize(before + n + kGroup + count / 2);
        }
        std::int16_t* oi = outI.data() + before + n;
        std::int16_t* oq = outQ.data() + before + n;
        if (g == kGroup) {
            sumGroup(xi, xq, taps, oi, oq);
        } else {
            for (std::uint32_t k = 0; k < g; ++k) {
                float yi = 0.0f;
                float yq = 0.0f;
                for (std::uint32_t j = 0; j < kTaps; ++j) {
                    yi += xi[k][j] * taps[k][j];
                    yq += xq[k][j] * taps[k][j];
                }
                oi[k] = roundSaturate(yi);
                oq[k] = roundSaturate(yq);
            }
        }
        n += g;
    }
    outI.resize(before + n);
    outQ.resize(before + n);
    // Keeps the last kTaps work samples, which after a short block still include part of the older
    // history.
    std::copy_n(workI_.begin() + static_cast<std::ptrdiff_t>(count), kTaps, histI.begin());
    std::copy_n(workQ_.begin() + static_cast<std::ptrdiff_t>(count), kTaps, histQ.begin());
    // Makes the position relative to the next block's start; staying small, it keeps the precision
    // of its fraction over a long stream.
    position -= end;
    return n;
}

}  // namespace zovizid::dsp
