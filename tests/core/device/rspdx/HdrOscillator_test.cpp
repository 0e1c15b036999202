// The NCO path's recursive oscillator against the direct formula: every
// value the same, whatever the step, however the samples are asked for and
// whichever kernel set and vector width the stream runs.
#include "core/device/rspdx/HdrOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "HdrKernelChoice.h"

namespace zovizid::device::rspdx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

TEST(HdrOscillator, EveryValueEqualsTheDirectFormula) {
    const struct {
        double frequencyHz;
        double rateHz;
    } cases[] = {
        {1000000, 8e6}, {135000, 10e6}, {1999999, 2e6}, {875000, 6e6}, {1, 8e6}, {0, 8e6}, {1234567, 9e6},
    };
    // Irregular request sizes: chunk edges, lanes left over, single samples.
    const uint32_t sizes[] = {1, 3, 255, 256, 257, 1009, 4096, 7, 6048};
    for (const KernelChoice& choice : everyKernelChoice()) {
        choice.install();
        uint64_t direct = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << choice.name << ", " << c.frequencyHz << " Hz at " << c.rateHz);
            const double step = c.frequencyHz * kTwoPi / c.rateHz;
            HdrOscillator osc;
            osc.reset(step);
            double phase = 0.0;
            uint64_t mismatches = 0;
            std::vector<int32_t> cosQ15, sinQ15;
            for (int round = 0; round < 25; ++round) {
                for (uint32_t n : sizes) {
                    cosQ15.resize(n);
                    sinQ15.resize(n);
                    osc.fill(cosQ15.data(), sinQ15.data(), n);
                    for (uint32_t k = 0; k < n; ++k) {
                        const long c0 = std::lround(32767.0 * std::cos(phase));
                        const long s0 = std::lround(-32767.0 * std::sin(phase));
                        mismatches += cosQ15[k] != c0 || sinQ15[k] != s0;
                        phase += step;
                        if (phase >= kTwoPi) phase -= kTwoPi;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0u);
            EXPECT_EQ(osc.phase(), phase);
            direct += osc.directValues();
        }
        // The values near a rounding boundary were met and taken directly.
        EXPECT_GT(direct, 0u);
    }
    removeKernelOverrides();
}

TEST(HdrOscillator, ResetStartsAgainAtPhaseZero) {
    HdrOscillator osc;
    osc.reset(0.3);
    std::vector<int32_t> c(100), s(100), c2(100), s2(100);
    osc.fill(c.data(), s.data(), 100);
    osc.reset(0.3);
    osc.fill(c2.data(), s2.data(), 100);
    EXPECT_EQ(c, c2);
    EXPECT_EQ(s, s2);
    EXPECT_EQ(c[0], 32767);
    EXPECT_EQ(s[0], 0);
}

}  // namespace
}  // namespace zovizid::device::rspdx
