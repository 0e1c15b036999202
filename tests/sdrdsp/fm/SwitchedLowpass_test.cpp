/*
 * Checks an I/Q low-pass that can switch itself off. init gives it the sample rate before
 * setBandwidth chooses a design, then toneRms sends a unit complex tone through process. The
 * filter works in place, so the RMS of the same arrays is its gain at that frequency.
 */
#include "sdrdsp/fm/SwitchedLowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

double toneRms(SwitchedLowpass& f, double hz, double rate) {
    const std::size_t n = 24000;
    std::vector<float> i(n), q(n);
    for (std::size_t k = 0; k < n; ++k) {
        i[k] = static_cast<float>(std::cos(2 * std::numbers::pi * hz * k / rate));
        q[k] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * k / rate));
    }
    f.process(i.data(), q.data(), n);
    double sum = 0.0;
    // Only the second half is measured, which leaves the filter 12000 samples to settle.
    for (std::size_t k = n / 2; k < n; ++k) {
        sum += i[k] * i[k] + q[k] * q[k];
    }
    return std::sqrt(sum / static_cast<double>(n / 2));
}

TEST(SwitchedLowpass, DisablesOutsideItsRangeAndDesignsOncePerChange) {
    SwitchedLowpass f;
    f.init(240000.0);
    for (double b : {0.0, -5.0, 192000.0, 200000.0}) {
        f.setBandwidth(b);
        EXPECT_FALSE(f.enabled) << b;
    }
    f.setBandwidth(40000.0);
    EXPECT_TRUE(f.enabled);
    const int changes = f.changes;
    f.setBandwidth(40000.0);
    EXPECT_EQ(f.changes, changes);
    // Passes inside half the bandwidth, stops well outside it.
    EXPECT_NEAR(toneRms(f, 8000.0, 240000.0), 1.0, 0.01);
    // 40000 Hz is twice the band edge, which lies at 40000 / 2 = 20000 Hz.
    EXPECT_LT(toneRms(f, 40000.0, 240000.0), 0.01);

    SwitchedLowpass unset;
    unset.init(0.0);
    unset.setBandwidth(1000.0);
    EXPECT_FALSE(unset.enabled);
}

}  // namespace
}  // namespace sdrdsp_fm
