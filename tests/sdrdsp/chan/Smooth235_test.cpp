/*
 * Checks the test for sizes made only of the factors 2, 3 and 5, and the downward search for the
 * nearest such size to a quotient, including zero, negative and infinite starts.
 */
#include "sdrdsp/chan/Smooth235.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sdrdsp_chan {
namespace {

TEST(Smooth235, SmoothnessOfSizes) {
    struct Case {
        std::int64_t n;
        bool smooth;
    };
    const Case cases[] = {
        {0, false}, {-8, false}, {1, true},     {7, false},          {14, false},
        {30, true}, {1024, true}, {3 * 625, true}, {49, false},       {(1LL << 40) * 243, true},
        {(1LL << 40) * 7, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSmooth235(c.n), c.smooth) << c.n;
        // Values that fit in 32 bits also go through the narrower overload; the two built from
        // 2^40 do not survive the cast and are skipped.
        if (c.n == static_cast<std::int32_t>(c.n)) {
            EXPECT_EQ(isSmooth235(static_cast<std::int32_t>(c.n)), c.smooth) << c.n;
        }
    }
}

TEST(Smooth235, LargestSmoothFactorCountsDown) {
    struct Case {
        double a;
        double b;
        std::int64_t expected;
    };
    const Case cases[] = {
        {100, 7, 12},  // 14 and 13 are skipped
        {3, 7, 1},     // a start of 0
        {-50, 7, 1},
        {1000, 1, 1000},
        {1e300, 0, 1},  // a start that is not a count at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(largestSmoothFactor(c.a, c.b), c.expected) << c.a << "/" << c.b;
    }
}

}  // namespace
}  // namespace sdrdsp_chan
