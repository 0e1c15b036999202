/*
 * Checks that scaling taps to a wanted sum keeps their shape, and that a sum which cannot be
 * scaled yields an empty result, also through the lowpass design.
 */
#include "sdrdsp/blocks/UnitSum.h"

#include "sdrdsp/blocks/KaiserDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(UnitSum, ScalesToTheRequestedGainOrRefuses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> h;
        double total;
        bool scaled;
    };
    // The second design sums to 1.0, so a total of 0.25 scales its first tap from -0.1 to -0.025.
    const Case cases[] = {
        {{1.0, 2.0, 1.0}, 1.0, true},
        {{-0.1, 0.6, 0.6, -0.1}, 0.25, true},
        {{1.0, -1.0}, 1.0, false},  // sums to zero
        {{1.0, nan}, 1.0, false},
        {{1.0, std::numeric_limits<double>::infinity()}, 1.0, false},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = scaleToSum(c.h, c.total);
        // Emptiness is the refusal signal, so callers must test for it before using the taps.
        EXPECT_EQ(!out.empty(), c.scaled) << c.h.size();
        if (c.scaled) {
            EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), c.total, 1e-6);
            // The shape is kept: ratios to the first tap are those of the design.
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_NEAR(out[i] / out[0], c.h[i] / c.h[0], 1e-6);
            }
        }
    }
}

// The refusal has to reach the caller of the design as an empty vector.
TEST(UnitSum, LowpassWithCutoffAtZeroGivesNoTapsRatherThanNaN) {
    EXPECT_TRUE(designKaiserLowpass(31, 0.0, 60.0).empty());
}

}  // namespace
}  // namespace sdrdsp_blocks
