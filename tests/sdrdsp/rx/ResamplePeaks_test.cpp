/*
 * Pins sdrdsp_rx_resample_peaks to exact values: a row that shrinks keeps the maximum of each
 * group, and one that grows is interpolated linearly between its end points.
 */
#include "sdrdsp/rx/ReceiverApi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ResamplePeaks, ShrinkGrowAndRefusals) {
    struct Case {
        std::vector<float> src;
        int w;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{1, 5, 2, 3}, 2, {5, 3}},
        {{0, 1}, 3, {0, 0.5f, 1}},
        {{4, 9}, 1, {9}},            // shrinking to one keeps the peak
        {{7}, 1, {7}},               // n = w = 1
        {{7}, 3, {7, 7, 7}},
        {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 4, 7}},  // groups of 2, 2, 3
        {{0, 10, 20}, 5, {0, 5, 10, 15, 20}},
    };
    for (const Case& c : cases) {
        // The -1 fill occurs in no expected row, so an element left unwritten shows up as a
        // mismatch.
        std::vector<float> dst(static_cast<std::size_t>(c.w), -1.0f);
        sdrdsp_rx_resample_peaks(c.src.data(), static_cast<int>(c.src.size()), dst.data(), c.w);
        EXPECT_EQ(dst, c.expected);
    }
    float src[2] = {1, 2};
    float dst[2] = {-1, -1};
    // Each refused call must leave dst untouched, which the surviving -1 values prove.
    sdrdsp_rx_resample_peaks(nullptr, 2, dst, 2);
    sdrdsp_rx_resample_peaks(src, 2, nullptr, 2);
    sdrdsp_rx_resample_peaks(src, 0, dst, 2);
    sdrdsp_rx_resample_peaks(src, 2, dst, 0);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(dst[1], -1.0f);
}

}  // namespace
