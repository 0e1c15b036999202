#include "sdrdsp/fm/AudioGains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sdrdsp_fm {
namespace {

TEST(AudioGains, BlockSmoothingScalesTheEightMillisecondFactor) {
    EXPECT_FLOAT_EQ(blockSmoothing(0.05f, 0.008), 0.05f);
    EXPECT_EQ(blockSmoothing(0.05f, 0.0), 0.0f);
    EXPECT_EQ(blockSmoothing(0.05f, -1.0), 0.0f);
    // A quarter of the time: applying it four times equals applying 0.05 once.
    const double quarter = blockSmoothing(0.05f, 0.002);
    EXPECT_NEAR(std::pow(1.0 - quarter, 4), 0.95, 1e-6);
}

TEST(AudioGains, SlewFallsFastAndRisesSlowly) {
    struct Case {
        float current, target, next;
    };
    const Case cases[] = {
        {15000, 14500, 15000},   // within 600 Hz: no move
        {15000, 4500, 14790},    // 2 % of the fall
        {4500, 15000, 4552.5f},  // 0.5 % of the rise
        {2000, 2599, 2000},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(slewFrequency(c.current, c.target), c.next) << c.current << " -> " << c.target;
    }
}

TEST(AudioGains, StereoMatrixRampsTheGainAndMayWriteOverSide) {
    const std::vector<float> mid = {1, 2, 3, 4};
    std::vector<float> side = {0.5f, -0.5f, 1, 0};
    std::vector<float> left(4), right(4);
    EXPECT_FLOAT_EQ(stereoMatrix(mid.data(), side.data(), left.data(), right.data(), 4, 0.8f, 0.1f, 0.8f), 0.8f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(left[k], mid[k] + 0.8f * side[k]);
        EXPECT_FLOAT_EQ(right[k], mid[k] - 0.8f * side[k]);
    }
    // From 0 to 1 at 0.5 per sample: 0, 0.5, 0.75, 0.875, reached 0.9375;
    // the right channel written over the side array.
    std::vector<float> ones(4, 1.0f);
    const std::vector<float> zero(4, 0.0f);
    const float reached = stereoMatrix(zero.data(), ones.data(), left.data(), ones.data(), 4, 0.0f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(reached, 0.9375f);
    const float gains[] = {0.0f, 0.5f, 0.75f, 0.875f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(left[k], gains[k]);
        EXPECT_FLOAT_EQ(ones[k], -gains[k]);
    }
}

}  // namespace
}  // namespace sdrdsp_fm
