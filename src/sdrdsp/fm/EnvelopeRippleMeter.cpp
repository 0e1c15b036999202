/*
 * Follows the mean of i² + q² with a slow one-pole average and low-passes the deviation from it.
 * Each measured block's RMS deviation over its mean then moves a smoothed reading. Warm-up samples
 * feed only the mean.
 */
#include "sdrdsp/fm/EnvelopeRippleMeter.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_fm {

void EnvelopeRippleMeter::configure(double rate) {
    enabled = rate > 100000.0;
    if (enabled) {
        warmupLength = static_cast<std::int64_t>(0.15 * rate);
        // The mean has a time constant of 0.03 s, 5760 samples at 192 kHz. The warm-up lasts five
        // of them, leaving under 1 % of the starting error.
        powerFactor = static_cast<float>(1.0 / (0.03 * rate));
        rippleFactor = static_cast<float>((1.0 / rate) / (1.0 / (2 * std::numbers::pi * 5000.0) + 1.0 / rate));
    }
    restart();
}

void EnvelopeRippleMeter::restart() {
    meanPower = 0.0f;
    ripple = 0.0f;
    value = 0.0f;
    valid = true;
    primed = false;
    warmupLeft = warmupLength;
}

void EnvelopeRippleMeter::process(const float* i, const float* q, std::size_t n, bool measure) {
    if (!enabled || n == 0) {
        return;
    }
    if (!primed) {
        meanPower = i[0] * i[0] + q[0] * q[0];
        ripple = 0.0f;
        primed = true;
    }
    std::size_t k = 0;
    if (warmupLeft > 0) {
        for (; k < n && warmupLeft > 0; ++k, --warmupLeft) {
            const float p = i[k] * i[k] + q[k] * q[k];
            meanPower += (p - meanPower) * powerFactor;
        }
        if (!std::isfinite(meanPower)) {
            restart();
        }
        if (k == n) {
            return;
        }
    }
    double rippleSquares = 0.0;
    double means = 0.0;
    const std::size_t m = n - k;
    for (; k < n; ++k) {
        const float p = i[k] * i[k] + q[k] * q[k];
        meanPower += (p - meanPower) * powerFactor;
        // Runs even when measure is false, so the filter state is current once measuring resumes.
        ripple += (p - meanPower - ripple) * rippleFactor;
        rippleSquares += static_cast<double>(ripple) * ripple;
        means += meanPower;
    }
    if (!std::isfinite(meanPower) || !std::isfinite(ripple)) {
        restart();
        return;
    }
    if (!measure) {
        return;
    }
    const double a = means / static_cast<double>(m);
    // A block with almost no power, or a NaN mean, leaves the reading and its validity as they
    // were.
    if (!(a > 1e-20)) {
        return;
    }
    const double h = std::sqrt(rippleSquares / static_cast<double>(m)) / a;
    if (!std::isfinite(h)) {
        return;
    }
    if (h < 1.0) {
        valid = true;
        const float hf = static_cast<float>(h);
        // Rises ten times faster than it falls: from 0.10, a block at 0.20 gives 0.12, while a
        // block at 0 gives 0.098.
        value += (hf - value) * (hf > value ? 0.2f : 0.02f);
    } else {
        valid = false;
    }
}

}  // namespace sdrdsp_fm
