#include "codec/HalfBand.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <cmath>

#include "dspmath/Kaiser.h"

namespace iqpush {

namespace {

// Kaiser's length estimate for a transition from passEdge to 0.5 - passEdge, so passEdge must lie
// below 0.25. At 0.2 and 90 dB the width is 0.1 and the estimate 58 + 1 = 59.
int halfbandTapCount(double passEdge, double attenuationDb) {
    const double width = 0.5 - 2.0 * passEdge;
    int n = static_cast<int>(std::ceil((attenuationDb - 7.95) / (14.36 * width))) + 1;
    // 3 modulo 4 makes M odd, so the outermost taps are not zeros of the half-band response: 21
    // becomes 23.
    while (n % 4 != 3) {
        ++n;
    }
    return n;
}

}  // namespace

void designHalfband(HalfBand& stage, double passEdge, double attenuationDb) {
    const int n = halfbandTapCount(passEdge, attenuationDb);
    const int m = (n - 1) / 2;
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double i0beta = dspmath::besselI0(beta);
    std::vector<double> tap(static_cast<size_t>(n));
    double sum = 0.0;
    for (int k = -m; k <= m; ++k) {
        const double ideal = k == 0 ? 0.5 : std::sin(M_PI * k / 2.0) / (M_PI * k);
        const double window = dspmath::kaiserWindow(static_cast<double>(k) / m, beta, i0beta);
        tap[static_cast<size_t>(k + m)] = ideal * window;
        sum += ideal * window;
    }
    stage.taps = n;
    stage.half = m;
    stage.centre = static_cast<float>(tap[static_cast<size_t>(m)] / sum);
    stage.coefs.clear();
    // The ideal response is zero at even offsets and symmetric, so one side's odd offsets are
    // enough: 15 coefficients for N = 59. Dividing by the sum gives a gain of one at DC.
    for (int k = 1; k <= m; k += 2) {
        stage.coefs.push_back(static_cast<float>(tap[static_cast<size_t>(m + k)] / sum));
    }
    stage.histI.assign(static_cast<size_t>(n - 1), 0.0f);
    stage.histQ.assign(static_cast<size_t>(n - 1), 0.0f);
    stage.phase = 0;
}

float* HalfBand::inputI(int c) {
    histI.resize(static_cast<size_t>(taps - 1 + c));
    return histI.data() + (taps - 1);
}

float* HalfBand::inputQ(int c) {
    histQ.resize(static_cast<size_t>(taps - 1 + c));
    return histQ.data() + (taps - 1);
}

// From phase 0, 5 samples give 2 outputs and leave one waiting; the next 5 give (5 + 1) / 2 = 3.
int HalfBand::outputCount(int c) const {
    return c > 1 - phase ? (c + phase) / 2 : 0;
}

namespace {

// dst[k] = src[2k] for k < count.
void takeEvens(const float* src, int count, float* dst) {
    int k = 0;
#if defined(__SSE2__)
    // The last group reads src[2k + 7], which k + 4 < count keeps within
    // the samples the scalar loop reads.
    for (; k + 4 < count; k += 4) {
        const __m128 a = _mm_loadu_ps(src + 2 * k);
        const __m128 b = _mm_loadu_ps(src + 2 * k + 4);
        _mm_storeu_ps(dst + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
#endif
    for (; k < count; ++k) {
        dst[k] = src[2 * k];
    }
}

// Outputs [from, m) in the plain order: the centre term, then each pair
// coefficient in turn.
void pairSums(const std::vector<float>& coefs, float centre, const float* c, const float* pd, int a, int from,
              int m, float* out) {
    for (int t = from; t < m; ++t) {
        out[t] = centre * c[t];
    }
    for (size_t j = 0; j < coefs.size(); ++j) {
        const float cf = coefs[j];
        const float* lo = pd + (a - static_cast<int>(j));
        const float* hi = pd + (a + 1 + static_cast<int>(j));
        for (int t = from; t < m; ++t) {
            out[t] += cf * (lo[t] + hi[t]);
        }
    }
}

// y_t = centre * C[t] + sum_j coefs[j] * (P[t + a - j] + P[t + a + 1 + j]), a = (M - 1) / 2,
// with C the centre-phase and P the pair-phase samples of the buffer. Eight
// outputs a step are summed in registers, each in the plain order with a
// product and a sum rounded apart (no fused multiply-add), so every output
// is the same float as pairSums gives.
void filterPhase(const std::vector<float>& coefs, float centre, const float* b, int m, int half,
                 int p, std::vector<float>& cbuf, std::vector<float>& pbuf, float* out) {
    // Output t reaches from P[t] to P[t + M], so m outputs need m + M pair samples.
    const int pairs = m + half;
    cbuf.resize(static_cast<size_t>(m));
    pbuf.resize(static_cast<size_t>(pairs));
    // The first output ends at new sample 1 in phase 0 and at new sample 0 in phase 1. As M is
    // odd, the centre lies on the other parity than the pairs.
    takeEvens(b + (half + 1 - p), m, cbuf.data());
    takeEvens(b + (1 - p), pairs, pbuf.data());
    const int a = (half - 1) / 2;
    const float* pd = pbuf.data();
    const float* cd = cbuf.data();
    int t = 0;
#if defined(__SSE2__)
    const __m128 vc = _mm_set1_ps(centre);
    const size_t count = coefs.size();
    for (; t + 8 <= m; t += 8) {
        __m128 y0 = _mm_mul_ps(vc, _mm_loadu_ps(cd + t));
        __m128 y1 = _mm_mul_ps(vc, _mm_loadu_ps(cd + t + 4));
        for (size_t j = 0; j < count; ++j) {
            const __m128 cf = _mm_set1_ps(coefs[j]);
            const float* lo = pd + (a - static_cast<int>(j)) + t;
            const float* hi = pd + (a + 1 + static_cast<int>(j)) + t;
            y0 = _mm_add_ps(y0, _mm_mul_ps(cf, _mm_add_ps(_mm_loadu_ps(lo), _mm_loadu_ps(hi))));
            y1 = _mm_add_ps(y1, _mm_mul_ps(cf, _mm_add_ps(_mm_loadu_ps(lo + 4), _mm_loadu_ps(hi + 4))));
        }
        _mm_storeu_ps(out + t, y0);
        _mm_storeu_ps(out + t + 4, y1);
    }
#endif
    pairSums(coefs, centre, cd, pd, a, t, m, out);
}

// With a block shorter than the history the two ranges overlap; the ascending copy reads each
// sample before overwriting it.
void keepHistory(std::vector<float>& h, int keep) {
    const size_t from = h.size() - static_cast<size_t>(keep);
    for (int i = 0; i < keep; ++i) {
        h[static_cast<size_t>(i)] = h[from + static_cast<size_t>(i)];
    }
    h.resize(static_cast<size_t>(keep));
}

}  // namespace

int HalfBand::process(int c, float* outI, float* outQ) {
    const int m = outputCount(c);
    if (m > 0) {
        filterPhase(coefs, centre, histI.data(), m, half, phase, centreI, pairI, outI);
        filterPhase(coefs, centre, histQ.data(), m, half, phase, centreQ, pairQ, outQ);
    }
    // Needed even when m is 0: a lone sample must be in the history when its partner arrives.
    keepHistory(histI, taps - 1);
    keepHistory(histQ, taps - 1);
    phase = (c + phase) % 2;
    return m;
}

int decimatorDelay(int power, double rate) {
    const int n = power < 0 ? 0 : (power > 12 ? 12 : power);
    const double outputRate = rate / std::ldexp(1.0, n);
    int delay = 0;
    for (int i = 0; i < n; ++i) {
        // The rate cancels out, leaving 0.4 / 2^(n - i): 0.1 then 0.2 for n = 2.
        const double passEdge = 0.4 * outputRate / (rate / std::ldexp(1.0, i));
        const int taps = halfbandTapCount(passEdge, 90.0);
        const int half = (taps - 1) / 2;
        // Output t is centred on stage input 2t - (M - 1), hence half - 1, scaled to input frames
        // by 2^i. For n = 2, M is 11 and 29, giving 10 + 28 * 2 = 66.
        delay += (half - 1) * (1 << i);
    }
    return delay;
}

}  // namespace iqpush
