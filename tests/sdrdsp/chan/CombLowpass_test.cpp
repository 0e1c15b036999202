/*
 * Checks a low-pass whose target is flat to 2100 Hz, shaped up to 8400 Hz and zero there. The
 * target curve is tested first, against a raised-cosine edge computed here on its own. The
 * designed taps are then measured by evaluating their frequency response at chosen points and
 * comparing it with that target.
 */
#include "sdrdsp/chan/CombLowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

namespace sdrdsp_chan {
namespace {

double edge(double x) {
    if (x <= 0.2) {
        return 1.0;
    }
    if (x >= 0.8) {
        return 0.0;
    }
    return (1.0 + std::cos((x - 0.2) * 5.0 * std::numbers::pi / 3.0)) / 2.0;
}

TEST(CombLowpass, TargetIsFlatAcrossTheComb) {
    for (double f = 0.0; f <= 2100.0; f += 5.0) {
        EXPECT_DOUBLE_EQ(combTarget(f), 1.0) << f;
    }
    EXPECT_EQ(combTarget(8400.0), 0.0);
    // The denominator is P(t) + P(1 − t) for t = f / 10500: target · den = R(t).
    for (double f = 2100.0; f <= 8400.0; f += 5.0) {
        // edge(t) and edge(1 - t) add up to 1, so den is at least 0.5. The target is not
        // monotonic: at 4200 Hz, t = 0.4, it is 0.75 / 0.625 = 1.2, at 5250 Hz it is 1 again, and
        // at 6300 Hz it is 0.25 / 0.625 = 0.4.
        const double t = f / 10500.0;
        const double den = edge(t) * edge(t) + edge(1.0 - t) * edge(1.0 - t);
        EXPECT_NEAR(combTarget(f) * den, edge(t), 1e-12) << f;
    }
}

std::complex<double> response(const std::vector<float>& h, double hz, double rate) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < h.size(); ++i) {
        sum += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    }
    return sum;
}

TEST(CombLowpass, DesignFollowsTheTarget) {
    const double rate = 48000.0;
    // The first argument is the filter order, so 254 gives 255 taps.
    const auto h = designCombLowpass(254, rate, 6.0);
    ASSERT_EQ(h.size(), 255u);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-6);
    for (std::size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i], h[h.size() - 1 - i]) << i;
    }
    for (double f : {0.0, 1000.0, 2000.0}) {
        EXPECT_NEAR(std::abs(response(h, f, rate)), 1.0, 0.01) << f;
    }
    for (double f : {5250.0, 6300.0}) {
        EXPECT_NEAR(std::abs(response(h, f, rate)), combTarget(f), 0.02) << f;
    }
    for (double f : {9000.0, 12000.0, 20000.0}) {
        EXPECT_LT(std::abs(response(h, f, rate)), 0.01) << f;
    }
    EXPECT_TRUE(designCombLowpass(-1, rate, 6.0).empty());
    EXPECT_TRUE(designCombLowpass(31, 0.0, 6.0).empty());
}

}  // namespace
}  // namespace sdrdsp_chan
