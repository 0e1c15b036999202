/*
 * Runs audio through the noise reducer one sample at a time and checks its delay, its strength
 * settings and its effect on noise. Output k belongs to input k - 512, so the comparisons shift by
 * that amount. Fixed random seeds repeat the same noise on every run.
 */
#include "sdrdsp/rx/NoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sdrdsp_rx {
namespace {

TEST(NoiseReducer, StrengthZeroPassesAudioWithAFixedDelay) {
    NoiseReducer nr;
    nr.setStrength(0.0f);
    EXPECT_FLOAT_EQ(nr.gainFloor(), 1.0f);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> x(48000);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = noise(rng) + 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
    }
    std::vector<float> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        y[k] = nr.process(x[k]);
    }
    // The first 512 outputs come before any input has got through, so they must be silent.
    for (std::size_t k = 0; k < 512; ++k) {
        ASSERT_NEAR(y[k], 0.0f, 1e-6f) << k;
    }
    for (std::size_t k = 512; k < x.size(); ++k) {
        ASSERT_NEAR(y[k], x[k - 512], 2e-6f) << k;
    }
}

TEST(NoiseReducer, StrengthSetsFloorAndOffset) {
    NoiseReducer nr;
    nr.setStrength(1.0f);
    // 0.0316 is a gain of -30 dB, the least that full strength leaves of a component.
    EXPECT_NEAR(nr.gainFloor(), 0.0316f, 0.0001f);
    EXPECT_FLOAT_EQ(nr.gainOffset(), 2.5f);
}

// Tone bursts in white noise: at full strength the noise between the bursts
// falls while the tone keeps most of its level.
TEST(NoiseReducer, FullStrengthLowersTheNoiseBetweenTones) {
    NoiseReducer nr;
    nr.setStrength(1.0f);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const std::size_t period = 24000;  // 0.2 s tone, 0.3 s gap
    const std::size_t n = 8 * period;
    std::vector<float> x(n);
    std::vector<float> clean(n);
    for (std::size_t k = 0; k < n; ++k) {
        const bool tone = k % period < 9600;
        clean[k] = tone ? 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * k / 48000.0)) : 0.0f;
        x[k] = clean[k] + noise(rng);
    }
    std::vector<float> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        y[k] = nr.process(x[k]);
    }
    double gapIn = 0.0, gapOut = 0.0, toneIn = 0.0, toneOut = 0.0;
    // Measuring starts after four periods, 2 s at 48 kHz, to let the noise estimate settle. The
    // bound on k + 512 keeps the delayed read inside y.
    for (std::size_t k = 4 * period; k + 512 < n; ++k) {
        const std::size_t phase = k % period;
        const double in = x[k];
        const double out = y[k + 512];
        // Both windows stay clear of the tone's edges at 0 and 9600, where the gains are still
        // moving.
        if (phase > 11000 && phase < 22000) {
            gapIn += in * in;
            gapOut += out * out;
        } else if (phase > 1000 && phase < 8600) {
            toneIn += in * in;
            toneOut += out * out;
        }
    }
    // The noise must fall to under a tenth of its power, while the tone keeps more than half.
    EXPECT_LT(10.0 * std::log10(gapOut / gapIn), -10.0);
    EXPECT_GT(10.0 * std::log10(toneOut / toneIn), -3.0);
}

}  // namespace
}  // namespace sdrdsp_rx
