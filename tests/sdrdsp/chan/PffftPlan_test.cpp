#include "sdrdsp/chan/PffftPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace sdrdsp_chan {
namespace {

// A plan whose work area is the caller's stack transforms exactly as one
// with its own, in place or not, at the spectrum's and the zoom's largest
// sizes as well as small ones.
TEST(PffftPlan, WorkOnTheStackTransformsAsItsOwn) {
    for (int n : {16, 1024, 32768, 65536}) {
        for (bool inPlace : {false, true}) {
            PffftPlan own, stack;
            ASSERT_TRUE(own.create(n, inPlace));
            ASSERT_TRUE(stack.create(n, inPlace, true));
            for (int k = 0; k < 2 * n; ++k) {
                own.in()[k] = stack.in()[k] = static_cast<float>(std::sin(0.37 * k) + 0.25 * std::cos(1.9 * k));
            }
            own.forwardOrdered();
            stack.forwardOrdered();
            const std::vector<float> a(own.out(), own.out() + 2 * n);
            const std::vector<float> b(stack.out(), stack.out() + 2 * n);
            ASSERT_EQ(a, b) << n << (inPlace ? " in place" : "");
        }
    }
}

}  // namespace
}  // namespace sdrdsp_chan
