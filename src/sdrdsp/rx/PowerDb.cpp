#include "sdrdsp/rx/PowerDb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sdrdsp_rx {

namespace {

constexpr float kFloor = 1e-20f;
constexpr float kTenLog10Of2 = 3.0102999566398120f;
constexpr std::size_t kLanes = 8;

// Eight values at a time through GCC's generic vectors, which every target
// lowers to its own SIMD width (two SSE2 vectors, one AVX2 vector, or scalar
// code): every lane goes through the same operations in any of them, so each
// gives the same floats.
typedef float Floats __attribute__((vector_size(kLanes * sizeof(float))));
typedef std::int32_t Ints __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// 10·log10(v) for normal positive floats: v = m·2^e with m in [√½, √2), then
// log2(m) = 2/ln2 · atanh(t), t = (m − 1)/(m + 1), |t| < 0.172, by its odd
// series up to t^9 (the next term is below 1e-8).
// Inlined into each build of its caller, whose vectors it takes and gives
// by reference (a vector wider than the baseline's has no common ABI).
[[gnu::always_inline]] inline void decibels(const Floats& v, Floats& out) {
    const Ints bits = __builtin_bit_cast(Ints, v);
    Ints e = (bits >> 23) - 127;
    Ints mbits = (bits & 0x007fffff) | 0x3f800000;
    const Ints high = mbits > 0x3fb504f3;  // √2; -1 where true
    mbits += high & -0x00800000;
    e -= high;
    const Floats m = __builtin_bit_cast(Floats, mbits);
    const Floats t = (m - 1.0f) / (m + 1.0f);
    const Floats t2 = t * t;
    const Floats series =
        t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
    out = kTenLog10Of2 * (__builtin_convertvector(e, Floats) + series * 1.4426950408889634f);
}

// Whole vectors over the row; the last one is padded with ones, not written out.
[[gnu::always_inline]] inline void decibelLoop(const float* src, float* dst, std::size_t count) {
    std::size_t k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        Floats v;
        std::memcpy(&v, src + k, sizeof(v));
        v = v < FLT_MAX ? v : FLT_MAX;
        const Ints low = v <= kFloor;
        const Floats floored = low ? kFloor : v;
        Floats db;
        decibels(floored, db);
        const Floats out = low ? -200.0f : db;
        std::memcpy(dst + k, &out, sizeof(out));
    }
    if (k < count) {
        Floats v = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        for (std::size_t l = 0; k + l < count; ++l) {
            v[l] = src[k + l];
        }
        v = v < FLT_MAX ? v : FLT_MAX;
        const Ints low = v <= kFloor;
        const Floats floored = low ? kFloor : v;
        Floats db;
        decibels(floored, db);
        const Floats out = low ? -200.0f : db;
        for (std::size_t l = 0; k + l < count; ++l) {
            dst[k + l] = out[l];
        }
    }
}

#if defined(__x86_64__)
VS_AVX2_BUILD void decibelRunAvx2(const float* src, float* dst, std::size_t count) { decibelLoop(src, dst, count); }
#endif

void decibelRunBaseline(const float* src, float* dst, std::size_t count) { decibelLoop(src, dst, count); }

void decibelRun(const float* src, float* dst, std::size_t count, VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        decibelRunAvx2(src, dst, count);
        return;
#endif
    }
    decibelRunBaseline(src, dst, count);
}

// The largest of a run of powers, each read as decibelRun reads it: above
// the float range (or not a number) it counts as the largest float. Eight
// lanes keep their own peaks: the largest is the same in any order (a tie
// of +0 and −0 can come out either way, and both give −200 dB).
[[gnu::always_inline]] inline float runPeak(const float* p, std::size_t count) {
    float peak = -FLT_MAX;
    std::size_t k = 0;
    if (count >= kLanes) {
        Floats lanes;
        std::memcpy(&lanes, p, sizeof lanes);
        lanes = lanes < FLT_MAX ? lanes : FLT_MAX;
        for (k = kLanes; k + kLanes <= count; k += kLanes) {
            Floats v;
            std::memcpy(&v, p + k, sizeof v);
            v = v < FLT_MAX ? v : FLT_MAX;
            lanes = lanes < v ? v : lanes;
        }
        for (std::size_t l = 0; l < kLanes; ++l) {
            peak = peak < lanes[l] ? lanes[l] : peak;
        }
    }
    for (; k < count; ++k) {
        const float v = p[k] < FLT_MAX ? p[k] : FLT_MAX;
        peak = peak < v ? v : peak;
    }
    return peak;
}

// Each of w groups of the count powers from first on (n of them in a ring)
// to its peak.
[[gnu::always_inline]] inline void peaksLoop(const float* p, std::size_t n, std::size_t first, std::size_t count,
                                             float* out, std::size_t w) {
    for (std::size_t g = 0; g < w; ++g) {
        const std::size_t from = g * count / w;
        const std::size_t to = std::max((g + 1) * count / w, from + 1);
        std::size_t at = (first + from) % n;
        std::size_t left = to - from;
        float peak = -FLT_MAX;
        while (left > 0) {
            const std::size_t run = std::min(left, n - at);
            peak = std::max(peak, runPeak(p + at, run));
            left -= run;
            at = 0;
        }
        out[g] = peak;
    }
}

#if defined(__x86_64__)
VS_AVX2_BUILD void peaksAvx2(const float* p, std::size_t n, std::size_t first, std::size_t count, float* out,
                             std::size_t w) {
    peaksLoop(p, n, first, count, out, w);
}
#endif

void peaks(const float* p, std::size_t n, std::size_t first, std::size_t count, float* out, std::size_t w,
           VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        peaksAvx2(p, n, first, count, out, w);
        return;
#endif
    }
    peaksLoop(p, n, first, count, out, w);
}

}  // namespace

void powerToDb(const float* p, std::size_t n, std::size_t first, float* out, std::size_t count, VectorBuild build) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at = (first + done) % n;
        const std::size_t run = std::min(count - done, n - at);
        decibelRun(p + at, out + done, run, build);
        done += run;
    }
}

void powerPeaksToDb(const float* p, std::size_t n, std::size_t first, std::size_t count, float* out, std::size_t w,
                    VectorBuild build) {
    peaks(p, n, first, count, out, w, build);
    decibelRun(out, out, w, build);
}

void powerToDbReference(const float* p, std::size_t n, std::size_t first, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double v = std::min(static_cast<double>(p[(first + i) % n]), static_cast<double>(FLT_MAX));
        out[i] = static_cast<float>(10.0 * std::log10(std::max(v, 1e-20)));
    }
}

}  // namespace sdrdsp_rx
