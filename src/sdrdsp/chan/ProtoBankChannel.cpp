/*
 * Turns time-domain taps into one complex weight per channel bin and stores them in a BankTap. The
 * checks come first, then the tap's layout, and only then the weights, because the residual offset
 * they depend on is read from the laid-out tap.
 */
#include "sdrdsp/chan/ProtoBankChannel.h"

#include "sdrdsp/chan/MixedRadixFft.h"
#include "sdrdsp/chan/Smooth235.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_chan {

bool ProtoBankChannel::build(const FilterBank& bank, const std::vector<float>& taps, double offsetHz,
                             double outRateHz) {
    tap_.clear();
    const std::int32_t n = bank.fftSize();
    if (n <= 0 || !(outRateHz > 0.0) || !std::isfinite(offsetHz)) {
        return false;
    }
    // Counts the bank bins the output rate spans: 4096 bins at 1024000 Hz and 16000 Hz out give
    // 64, which allows up to 17 taps.
    const double x = n * outRateHz / bank.inRate();
    const double whole = std::round(x);
    if (std::fabs(x - whole) > 1e-6 || whole > n) {
        return false;
    }
    const auto m = static_cast<std::int32_t>(whole);
    const auto t = static_cast<std::int32_t>(taps.size());
    if (m % 4 != 0 || !isSmooth235(m) || taps.empty() || t > m / 4 + 1 ||
        std::fabs(offsetHz) + outRateHz / 2.0 > bank.inRate() / 2.0 + 1e-6) {
        return false;
    }
    outRateHz_ = outRateHz;
    // Half the filter's span, the group delay of symmetric taps: 17 taps give 8.
    delay_ = (t - 1) / 2;
    tap_.layout(bank, m, offsetHz, outRateHz);

    // Bin weights: the taps moved to the residual offset, transformed at the
    // channel's size.
    const double residual = tap_.residualHz();
    // Entries past the last tap stay zero, padding the filter to m points.
    std::vector<float> shifted(static_cast<std::size_t>(m) * 2, 0.0f);
    for (std::int32_t i = 0; i < t; ++i) {
        // Turning tap i by this angle moves the filter's response up by the residual frequency.
        const double angle = 2.0 * std::numbers::pi * residual * i / outRateHz;
        shifted[2 * static_cast<std::size_t>(i)] = static_cast<float>(taps[static_cast<std::size_t>(i)] * std::cos(angle));
        shifted[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(taps[static_cast<std::size_t>(i)] * std::sin(angle));
    }
    MixedRadixFft plan;
    plan.plan(m, false);
    std::vector<float> weights(shifted.size());
    std::vector<float> scratch(shifted.size());
    plan.execute(shifted.data(), weights.data(), scratch.data());
    for (std::int32_t i = 0; i < m; ++i) {
        // MixedRadixFft does not normalise, so the scale is applied here, by the bank's size n and
        // not the channel's m.
        tap_.setWeight(i, weights[2 * static_cast<std::size_t>(i)] / static_cast<double>(n),
                       weights[2 * static_cast<std::size_t>(i) + 1] / static_cast<double>(n));
    }
    return true;
}

}  // namespace sdrdsp_chan
