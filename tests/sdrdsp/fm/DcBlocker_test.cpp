#include "sdrdsp/fm/DcBlocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

TEST(DcBlocker, ConstantInputDecaysAndNonFiniteStateClears) {
    DcBlocker b;
    b.configure(48000.0, 1.0);
    EXPECT_FLOAT_EQ(b.pole, static_cast<float>(1.0 - 2 * std::numbers::pi / 48000.0));
    std::vector<float> x(48000, 0.3f);
    b.process(x.data(), x.size());
    EXPECT_FLOAT_EQ(x[0], 0.3f);
    // One second at a 1 Hz corner: e^-2π of the step is left.
    EXPECT_NEAR(x.back(), 0.3 * std::exp(-2 * std::numbers::pi), 1e-3);

    DcBlocker slow;
    slow.configure(0.5, 1.0);  // a rate of 1 or less does not divide: the pole is 0
    EXPECT_EQ(slow.pole, 0.0f);

    std::vector<float> bad = {1.0f, std::numeric_limits<float>::quiet_NaN()};
    b.process(bad.data(), bad.size());
    EXPECT_EQ(b.previousInput, 0.0f);
    EXPECT_EQ(b.previousOutput, 0.0f);
    std::vector<float> after = {0.5f};
    b.process(after.data(), 1);
    EXPECT_FLOAT_EQ(after[0], 0.5f);
}

}  // namespace
}  // namespace sdrdsp_fm
