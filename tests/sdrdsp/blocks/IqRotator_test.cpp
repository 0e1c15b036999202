/*
 * Checks the frequency shifter by feeding it a constant 1 + 0j, so that the output is the rotating
 * phasor itself. The tests cover the switched-off state, the exact phase across block edges and a
 * change of frequency, and the magnitude over a long run.
 */
#include "sdrdsp/blocks/IqRotator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(IqRotator, OffCopiesOrLeaves) {
    IqRotator r;
    // A frequency of 0 turns rotation off, yet separate output buffers must still be filled.
    r.setFrequency(0.0, 48000.0);
    EXPECT_FALSE(r.enabled());
    std::vector<float> i = {1, 2, 3}, q = {4, 5, 6}, oi(3), oq(3);
    r.process(i.data(), q.data(), oi.data(), oq.data(), 3);
    EXPECT_EQ(oi, i);
    EXPECT_EQ(oq, q);
    r.processInPlace(i.data(), q.data(), 3);
    EXPECT_EQ(i, (std::vector<float>{1, 2, 3}));
}

// A unit tone rotated by f equals e^(j2π f n / rate) from the start, across
// blocks that straddle the 1024-sample chunks, and the phase continues over
// a change of frequency.
TEST(IqRotator, RotatesExactlyAcrossBlocksAndChanges) {
    const double rate = 2000000.0;
    struct Segment {
        double hz;
        std::size_t blocks[3];
    };
    // The first block stops short of 1024 samples, the second runs one past it, and 3000 spans
    // several chunks.
    const Segment segments[] = {{123456.7, {1000, 1025, 7}}, {-750000.0, {3000, 1, 1024}}};
    IqRotator r;
    // Carried over from one segment to the next, so a phase reset by setFrequency would fail at
    // the first sample after the change.
    double phase = 0.0;
    for (const Segment& s : segments) {
        r.setFrequency(s.hz, rate);
        for (std::size_t b : s.blocks) {
            std::vector<float> i(b, 1.0f), q(b, 0.0f);
            r.processInPlace(i.data(), q.data(), b);
            for (std::size_t k = 0; k < b; ++k) {
                EXPECT_NEAR(i[k], std::cos(phase), 2e-5);
                EXPECT_NEAR(q[k], std::sin(phase), 2e-5);
                phase += 2.0 * std::numbers::pi * s.hz / rate;
            }
        }
    }
}

TEST(IqRotator, LongRunKeepsUnitMagnitude) {
    IqRotator r;
    r.setFrequency(1234.5678, 10000.0);
    std::vector<float> i(100000), q(100000);
    float worst = 0.0f;
    // A hundred blocks make ten million steps, enough for a small gain error per step to add up.
    for (int block = 0; block < 100; ++block) {
        std::fill(i.begin(), i.end(), 1.0f);
        std::fill(q.begin(), q.end(), 0.0f);
        r.processInPlace(i.data(), q.data(), i.size());
        for (std::size_t k = 0; k < i.size(); ++k) {
            worst = std::max(worst, std::fabs(std::hypot(i[k], q[k]) - 1.0f));
        }
    }
    EXPECT_LT(worst, 1e-5f);
    // This limit is tighter than single precision can resolve, so the phasor has to be kept in
    // double.
    EXPECT_NEAR(std::hypot(r.phasorRe(), r.phasorIm()), 1.0, 1e-12);
}

}  // namespace
}  // namespace sdrdsp_blocks
