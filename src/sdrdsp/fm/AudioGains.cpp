/*
 * Plain arithmetic that keeps nothing between calls: the caller stores the returned bandwidth or
 * gain and passes it back for the next step.
 */
#include "sdrdsp/fm/AudioGains.h"

#include <cmath>

namespace sdrdsp_fm {

float blockSmoothing(float alphaPer8ms, double seconds) {
    if (!(seconds > 0.0)) {
        return 0.0f;
    }
    // What remains multiplies over time: alpha 0.1 over 16 ms gives 1 - 0.9^2 = 0.19, not 0.2.
    return static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(alphaPer8ms), seconds / 0.008));
}

float slewFrequency(float current, float target) {
    const float d = target - current;
    if (std::fabs(d) < 600.0f) {
        return current;
    }
    return current + (target < current ? 0.02f : 0.005f) * d;
}

float stereoMatrix(const float* mid, const float* side, float* left, float* right, std::size_t n, float gainFrom,
                   float rate, float gainTo) {
    float e = gainTo - gainFrom;
    const float keep = 1.0f - rate;
    for (std::size_t k = 0; k < n; ++k) {
        const float g = gainTo - e;
        // Both inputs are read before either output is written, which is what lets an output share
        // an input's array.
        const float m = mid[k];
        const float s = side[k];
        left[k] = m + g * s;
        right[k] = m - g * s;
        e *= keep;
    }
    return gainTo - e;
}

}  // namespace sdrdsp_fm
