#include "sdrdsp/chan/PffftPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace sdrdsp_chan {
namespace {

// A plan without buffers transforms the caller's memory in place, in the
// work area the caller hands it, exactly as a plan with its own buffers does, at the
// spectrum's and the zoom's largest sizes as well as small ones.
TEST(PffftPlan, SetupOnlyTransformsInPlaceAsAPlanWithBuffers) {
    for (int n : {16, 1024, 32768, 65536}) {
        PffftPlan own, bare;
        ASSERT_TRUE(own.create(n, true));
        ASSERT_TRUE(bare.createSetupOnly(n));
        EXPECT_EQ(bare.in(), nullptr);
        PffftPlan copy, work;
        ASSERT_TRUE(copy.create(n, true));  // aligned buffers for the bare plan
        ASSERT_TRUE(work.create(n, true));
        for (int k = 0; k < 2 * n; ++k) {
            own.in()[k] = copy.in()[k] = static_cast<float>(std::sin(0.37 * k) + 0.25 * std::cos(1.9 * k));
        }
        own.forwardOrdered();
        bare.forwardOrderedOn(copy.in(), work.in());
        const std::vector<float> a(own.out(), own.out() + 2 * n);
        const std::vector<float> b(copy.in(), copy.in() + 2 * n);
        ASSERT_EQ(a, b) << n;
    }
    PffftPlan unsupported;
    EXPECT_FALSE(unsupported.createSetupOnly(24));
    EXPECT_FALSE(unsupported.ready());
}

}  // namespace
}  // namespace sdrdsp_chan
