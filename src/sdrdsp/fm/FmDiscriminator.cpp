/*
 * Turns I/Q samples into scaled phase steps, which is FM demodulation, and delays a float stream
 * by 16 samples. Both functions carry their state in arguments owned by the caller, the last
 * sample in one case and the last 16 in the other. Passing the same state back with consecutive
 * blocks gives the same stream as one long block.
 */
#include "sdrdsp/fm/FmDiscriminator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace sdrdsp_fm {
namespace {

// Takes the smaller magnitude over the larger, so the polynomial only has to cover 0 to 1, then
// unfolds the octant. For im = 1 and re = -1 the ratio is 1, the polynomial gives π/4, and the
// left half-plane makes it 3π/4. Two zeros give an angle of zero.
inline float polyAtan2(float im, float re) {
    // Needed because std::min and std::max can drop a NaN, depending on the argument order.
    if (std::isnan(im) || std::isnan(re)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const float ai = std::fabs(im);
    const float ar = std::fabs(re);
    const float big = std::max(ai, ar);
    const float r = big > 0.0f ? std::min(ai, ar) / big : 0.0f;
    const float s = r * r;
    float a = r * (0.99999934f +
                   s * (-0.3332986f +
                        s * (0.19946565f +
                             s * (-0.13908628f +
                                  s * (0.09642192f + s * (-0.055912245f + s * (0.021862894f - 0.004054548f * s)))))));
    if (ai > ar) {
        a = std::numbers::pi_v<float> / 2 - a;
    }
    if (re < 0.0f) {
        a = std::numbers::pi_v<float> - a;
    }
    return std::signbit(im) ? -a : a;
}

}  // namespace

void discriminate(const float* i, const float* q, std::size_t n, float* out, float& prevI, float& prevQ,
                  float gain) {
    if (n == 0) {
        return;
    }
    float pi = prevI;
    float pq = prevQ;
    for (std::size_t k = 0; k < n; ++k) {
        const float xi = i[k];
        const float xq = q[k];
        const float re = xi * pi + xq * pq;
        const float im = pi * xq - xi * pq;
        out[k] = gain * polyAtan2(im, re);
        pi = xi;
        pq = xq;
    }
    prevI = pi;
    prevQ = pq;
}

void delayBy16(const float* in, float* history, float* out, std::size_t n) {
    if (n >= 16) {
        // The history must go out before it is overwritten with the last 16 inputs.
        std::memcpy(out, history, 16 * sizeof(float));
        std::memmove(out + 16, in, (n - 16) * sizeof(float));
        std::memcpy(history, in + n - 16, 16 * sizeof(float));
        return;
    }
    // Short block: the oldest n of the history come out, the rest shifts.
    float merged[32];
    std::memcpy(merged, history, 16 * sizeof(float));
    std::memcpy(merged + 16, in, n * sizeof(float));
    std::memcpy(out, merged, n * sizeof(float));
    // With n = 4 the history keeps its 12 newest samples and gains the 4 inputs.
    std::memcpy(history, merged + n, 16 * sizeof(float));
}

}  // namespace sdrdsp_fm
