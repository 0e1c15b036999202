/*
 * Suppresses short power bursts in I/Q by comparing sample power with a running mean. process
 * measures a block, replaces samples above the threshold through replaceImpulses, and then updates
 * the mean from the samples at or below it, so impulses do not raise their own limit. configure
 * has to come first, since process leaves the data alone without a positive rate. The hold state
 * lives in members, so a burst may cross a block border.
 */
#include "sdrdsp/fm/ImpulseBlanker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sdrdsp_fm {

void ImpulseBlanker::configure(double rate, double window, float factor, double holdSeconds) {
    rateHz = rate;
    windowSeconds = window;
    factorSquared = factor * factor;
    // For 192 kHz and 50 µs the product is 9.6, rounded to 10 samples.
    holdLimit = static_cast<std::int32_t>(std::max(8L, std::lround(rate * holdSeconds)));
    reset();
}

void ImpulseBlanker::reset() {
    meanPower = 0.0f;
    armed = false;
    holdCount = 0;
    holding = true;
    heldI = 0.0f;
    heldQ = 0.0f;
    blanked = 0;
    counted = 0;
}

void ImpulseBlanker::process(float* i, float* q, std::size_t n) {
    if (n == 0 || !(rateHz > 0.0)) {
        return;
    }
    if (power_.size() < n) {
        power_.resize(n);
    }
    // Based on the mean of earlier blocks, so a burst in this block cannot hide itself.
    const float threshold = armed ? factorSquared * meanPower : std::numeric_limits<float>::infinity();
    double all = 0.0;
    double good = 0.0;
    std::size_t goodCount = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float p = i[k] * i[k] + q[k] * q[k];
        power_[k] = p;
        all += p;
        if (p <= threshold) {
            good += p;
            ++goodCount;
        }
    }
    counted += static_cast<std::int64_t>(n);
    if (!armed) {
        meanPower = static_cast<float>(all / static_cast<double>(n));
        // A silent or non-finite block does not arm the blanker; the next block learns instead.
        armed = std::isfinite(meanPower) && meanPower > 0.0f;
        return;
    }
    replaceImpulses(i, q, n, threshold);
    if (goodCount > 0) {
        const double m = good / static_cast<double>(goodCount);
        // The block's weight is its share of the averaging window: 480 good samples in a window of
        // 4800 move the mean by a tenth.
        const double f = static_cast<double>(goodCount) / (windowSeconds * rateHz);
        double next = meanPower + std::min(f, 1.0) * (m - meanPower);
        if (!std::isfinite(next) || !(next > 0.0)) {
            next = m;
        }
        meanPower = static_cast<float>(next);
    } else {
        // Not one sample was within the limit, so the level itself has probably risen. Taking the
        // block's mean lets the threshold follow; otherwise the following blocks would exceed it
        // too.
        const double mean = all / static_cast<double>(n);
        if (std::isfinite(mean) && mean > 0.0) {
            meanPower = static_cast<float>(mean);
        }
    }
}

void ImpulseBlanker::replaceImpulses(float* i, float* q, std::size_t n, float threshold) {
    for (std::size_t k = 0; k < n; ++k) {
        // A NaN power fails this test and is treated as an impulse. With a limit of 8, a run of 10
        // impulses has 8 samples replaced and 2 passed.
        if (power_[k] <= threshold) {
            holdCount = 0;
            holding = true;
            heldI = i[k];
            heldQ = q[k];
        } else if (holding && holdCount < holdLimit) {
            i[k] = heldI;
            q[k] = heldQ;
            ++blanked;
            ++holdCount;
        } else {
            // The hold is spent: the impulse passes, and holding resumes only
            // after a good sample.
            holding = false;
            heldI = i[k];
            heldQ = q[k];
        }
    }
}

// The learning block's samples count in the total although none of them can be replaced. Returns 0
// if nothing was processed since the last call.
float ImpulseBlanker::takeBlankedFraction() {
    const float fraction = counted > 0 ? static_cast<float>(static_cast<double>(blanked) / static_cast<double>(counted))
                                       : 0.0f;
    blanked = 0;
    counted = 0;
    return fraction;
}

}  // namespace sdrdsp_fm
