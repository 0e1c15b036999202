/*
 * Adaptive complex filter that steers output power towards a slow average of input power, writing
 * to separate output arrays. Each sample is filtered, every second one also corrects the taps, and
 * the end of each call checks that the taps are still reasonable. reset must run before the first
 * process, since it sets the reference tap from which adaptation starts.
 */
#include "sdrdsp/fm/FixedCmaEqualiser.h"

#include <cmath>

namespace sdrdsp_fm {

void FixedCmaEqualiser::reset() {
    for (int m = 0; m < kTaps; ++m) {
        tapRe[m] = 0.0f;
        tapIm[m] = 0.0f;
    }
    // Tap m weighs the sample m steps back, so this position leaves 16 taps for newer samples and
    // 32 for older ones.
    tapRe[kReferenceTap] = 1.0f;
    for (int m = 0; m < 2 * kTaps; ++m) {
        histRe[m] = 0.0f;
        histIm[m] = 0.0f;
    }
    position = 0;
    updateCounter = 0;
    powerReference = 0.0f;
    primed = false;
}

void FixedCmaEqualiser::process(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t n,
                                float step) {
    for (std::size_t k = 0; k < n; ++k) {
        position = position == 0 ? kTaps - 1 : position - 1;
        const float xr = inI[k];
        const float xi = inQ[k];
        histRe[position] = xr;
        histRe[position + kTaps] = xr;
        histIm[position] = xi;
        histIm[position + kTaps] = xi;
        const float* hr = histRe + position;
        const float* hi = histIm + position;
        float yr = 0.0f;
        float yi = 0.0f;
        for (int m = 0; m < kTaps; ++m) {
            yr += tapRe[m] * hr[m] - tapIm[m] * hi[m];
            yi += tapRe[m] * hi[m] + tapIm[m] * hr[m];
        }
        const float p = xr * xr + xi * xi;
        // Leading zero samples do not set the reference; until a sample has power, e is 0 and the
        // taps hold still.
        if (!primed && p > 0.0f) {
            primed = true;
            powerReference = p;
        }
        powerReference += (p - powerReference) * 1e-4f;
        if (++updateCounter > 1) {
            updateCounter = 0;
            // The doubled step offsets updating only every second sample. Output power 1.5 against
            // reference 1 gives e = step.
            const float e = primed ? (yr * yr + yi * yi - powerReference) * 2.0f * step /
                                         (powerReference * powerReference + 1e-20f)
                                   : 0.0f;
            // w -= e·y·conj(x)
            const float er = e * yr;
            const float ei = e * yi;
            for (int m = 0; m < kTaps; ++m) {
                tapRe[m] -= er * hr[m] + ei * hi[m];
                tapIm[m] -= ei * hr[m] - er * hi[m];
            }
        }
        outI[k] = yr;
        outQ[k] = yi;
    }
    float energy = 0.0f;
    for (int m = 0; m < kTaps; ++m) {
        energy += tapRe[m] * tapRe[m] + tapIm[m] * tapIm[m];
    }
    // Unit taps have energy 1. Growth beyond 16, or a non-finite tap, restarts everything
    // including the history; the outputs of this call stay as written.
    if (!std::isfinite(energy) || energy > 16.0f) {
        reset();
    }
}

float FixedCmaEqualiser::deviation() const {
    float sum = 0.0f;
    for (int m = 0; m < kTaps; ++m) {
        const float re = tapRe[m] - (m == kReferenceTap ? 1.0f : 0.0f);
        sum += re * re + tapIm[m] * tapIm[m];
    }
    return std::sqrt(sum);
}

}  // namespace sdrdsp_fm
