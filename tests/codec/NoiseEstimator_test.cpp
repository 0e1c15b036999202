/*
 * Checks an estimator that keeps recent IQ frames in a ring and derives a noise floor from their
 * spectrum. One test fills the ring by hand and calls update directly; the others go through feed,
 * which gives no floor until the ring is full.
 */
#include "codec/NoiseEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "codec/TestSignals.h"

namespace {

using iqpush::NoiseEstimator;

// The interval is a tenth of the rate in frames, but at least 1: a rate of 5 would otherwise give
// 0.
TEST(NoiseEstimator, Interval) {
    EXPECT_EQ(NoiseEstimator(48'000).interval, 4800);
    EXPECT_EQ(NoiseEstimator(5).interval, 1);
    EXPECT_EQ(NoiseEstimator(2'000'000).interval, 200'000);
}

// An impulse in the middle of the window has a flat spectrum of 1 per bin.
TEST(NoiseEstimator, FlatSpectrum) {
    for (double edge : {0.0, 0.3}) {
        NoiseEstimator ne(48'000);
        ne.edge = edge;
        ne.full = true;
        ne.ringI[512] = 1.0;
        ne.update();
        EXPECT_NEAR(ne.spectrum[0], 1.0, 1e-12);
        EXPECT_NEAR(ne.spectrum[700], 1.0, 1e-12);
        // The floor is the power per bin over the window's power, here 1 / 384, and comes out the
        // same with or without groups.
        EXPECT_NEAR(ne.noiseFloor, 1.0 / ne.windowPower, 1e-12);
        EXPECT_NEAR(ne.windowPower, 384.0, 1e-9);
        EXPECT_EQ(ne.groups.size(), edge > 0 ? 148u : 0u);
    }
}

TEST(NoiseEstimator, NothingBeforeTheRingIsFull) {
    NoiseEstimator ne(1000);  // interval 100
    const auto v = codec_test::noiseIq(1100, 10.0, 1);
    ne.feed(v.data(), 500);
    EXPECT_FALSE(ne.full);
    EXPECT_EQ(ne.noiseFloor, 0.0);
    // Values are interleaved, so 500 frames end at value 1000. Those frames already spanned five
    // intervals without giving a floor.
    ne.feed(v.data() + 1000, 600);
    EXPECT_TRUE(ne.full);
    EXPECT_GT(ne.noiseFloor, 0.0);
}

// The floor of white noise comes out within a dB, carriers or not.
TEST(NoiseEstimator, WhiteNoiseFloor) {
    const struct {
        double rms;
        std::vector<std::pair<double, double>> carriers;
    } cases[] = {{20.0, {}}, {300.0, {}}, {20.0, {{0.1, 5000.0}, {-0.25, 800.0}, {0.33, 20000.0}}}};
    for (const auto& c : cases) {
        NoiseEstimator ne(100'000);  // interval 10,000 frames
        const auto v = codec_test::noiseIq(200'000, c.rms, 7, c.carriers);
        for (int f = 0; f + 2000 <= 200'000; f += 2000) {
            ne.feed(v.data() + 2 * f, 2000);
        }
        const double want = 2 * c.rms * c.rms;
        EXPECT_NEAR(10 * std::log10(ne.noiseFloor / want), 0.0, 1.0) << c.rms << " " << c.carriers.size();
    }
}

}  // namespace
