// The FM side reaches the filter design, FFT plan and rate-change stages by
// its own names, and those names are the shared blocks, not copies of them.
#include "sdrdsp/fm/FmBlocks.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_same_v<sdrdsp_fm::FftPlan, sdrdsp_blocks::FftPlan>);
static_assert(std::is_same_v<sdrdsp_fm::HalfbandTaps, sdrdsp_blocks::HalfbandTaps>);
static_assert(std::is_same_v<sdrdsp_fm::DecimatingFir, sdrdsp_blocks::DecimatingFir>);
static_assert(std::is_same_v<sdrdsp_fm::HalfbandDecimator, sdrdsp_blocks::HalfbandDecimator>);
static_assert(std::is_same_v<sdrdsp_fm::IqRotator, sdrdsp_blocks::IqRotator>);
static_assert(std::is_same_v<sdrdsp_fm::Resampler, sdrdsp_blocks::Resampler>);

TEST(FmBlocks, TheDesignRoutinesAnswerUnderTheFmNames) {
    EXPECT_EQ(sdrdsp_fm::besselI0(0.0), 1.0);
    EXPECT_EQ(sdrdsp_fm::kaiserBeta(21.0), 0.0);
    EXPECT_EQ(sdrdsp_fm::kaiserTapCount(80.0, 0.05), 103);
    EXPECT_EQ(sdrdsp_fm::designKaiserLowpass(1, 0.25, 60.0), std::vector<float>{1.0f});
    EXPECT_EQ(sdrdsp_fm::designLagrangeHalfband(2).taps, (std::vector<float>{-0.03125f, 0.28125f}));
    EXPECT_EQ(sdrdsp_fm::designHalfband(1, 85.0).taps, std::vector<float>{0.25f});
}

}  // namespace
