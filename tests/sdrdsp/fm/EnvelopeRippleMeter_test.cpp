/*
 * Checks the ripple meter with a 30 kHz carrier of known amplitude modulation. The meter must stay
 * off at low rates, hold its value at 0 through the warm-up, then read the ripple of the power
 * relative to its mean, and start over after NaN input.
 */
#include "sdrdsp/fm/EnvelopeRippleMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

// A carrier whose amplitude is 1 + depth·sin(2π·1 kHz·t).
void feed(EnvelopeRippleMeter& m, double rate, double seconds, double depth, std::size_t block = 1920) {
    // Whole blocks are fed, so the length rounds up: 0.5 s at 240 kHz is 120000 samples, sent as
    // 63 blocks of 1920. Each call starts again at t = 0.
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> i(block), q(block);
    for (std::size_t at = 0; at < n; at += block) {
        for (std::size_t k = 0; k < block; ++k) {
            const double t = static_cast<double>(at + k) / rate;
            const double a = 1.0 + depth * std::sin(2 * std::numbers::pi * 1000.0 * t);
            i[k] = static_cast<float>(a * std::cos(2 * std::numbers::pi * 30000.0 * t));
            q[k] = static_cast<float>(a * std::sin(2 * std::numbers::pi * 30000.0 * t));
        }
        m.process(i.data(), q.data(), block, true);
    }
}

TEST(EnvelopeRippleMeter, DisabledAtOrBelow100kHz) {
    EnvelopeRippleMeter m;
    m.configure(100000.0);
    EXPECT_FALSE(m.enabled);
    feed(m, 100000.0, 0.5, 0.3);
    EXPECT_EQ(m.value, 0.0f);
    EXPECT_FALSE(m.primed);
}

TEST(EnvelopeRippleMeter, WarmsUpThenReadsTheRipple) {
    EnvelopeRippleMeter m;
    m.configure(240000.0);
    EXPECT_EQ(m.warmupLength, 36000);
    // Blocks of 2000 end exactly on the warm-up, after 18; the default 1920 would overshoot to
    // 36480.
    feed(m, 240000.0, 0.15, 0.1, 2000);  // 36000 samples: warm-up only
    EXPECT_EQ(m.warmupLeft, 0);
    EXPECT_EQ(m.value, 0.0f);

    EnvelopeRippleMeter steady;
    steady.configure(240000.0);
    feed(steady, 240000.0, 1.0, 0.0);
    EXPECT_LT(steady.value, 1e-3);
    EXPECT_TRUE(steady.valid);

    // Power 1 + 0.2 sin + ...: a ripple of about 0.2/√2 through the 5 kHz
    // smoothing (0.98 at 1 kHz) over a mean of 1.005.
    EnvelopeRippleMeter am;
    am.configure(240000.0);
    feed(am, 240000.0, 1.0, 0.1);
    // The expected value is about 0.138.
    EXPECT_NEAR(am.value, 0.2 / std::sqrt(2.0) * 0.98 / 1.005, 0.01);
    EXPECT_TRUE(am.valid);
}

TEST(EnvelopeRippleMeter, NonFiniteInputRestartsTheMeter) {
    EnvelopeRippleMeter m;
    m.configure(240000.0);
    feed(m, 240000.0, 0.5, 0.1);
    // Without a reading here, the 0 after the NaN block would prove nothing.
    ASSERT_GT(m.value, 0.05f);
    std::vector<float> i(100, std::numeric_limits<float>::quiet_NaN()), q(100, 0.0f);
    m.process(i.data(), q.data(), 100, true);
    EXPECT_EQ(m.value, 0.0f);
    EXPECT_FALSE(m.primed);
    EXPECT_EQ(m.warmupLeft, m.warmupLength);
    // The first 0.15 s of this goes into the repeated warm-up.
    feed(m, 240000.0, 0.5, 0.1);
    EXPECT_GT(m.value, 0.05f);
}

}  // namespace
}  // namespace sdrdsp_fm
