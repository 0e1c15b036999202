/*
 * Runs the blanker in place over synthetic I/Q blocks and checks which samples it replaces and
 * what share it reports. A clean block goes first each time, because the blanker has to learn the
 * mean power before it acts on an impulse. The share accumulates over blocks until it is taken, so
 * the expected values depend on when that happens.
 */
#include "sdrdsp/fm/ImpulseBlanker.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdrdsp_fm {
namespace {

struct Iq {
    std::vector<float> i, q;
};

// Unit-power samples (a slowly turning phasor) with an impulse of `length`
// samples of amplitude 10 starting at `start`.
Iq withImpulse(std::size_t n, std::size_t start, std::size_t length) {
    Iq s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        s.i[k] = (k % 2 == 0) ? 1.0f : 0.0f;
        s.q[k] = (k % 2 == 0) ? 0.0f : 1.0f;
        if (k >= start && k < start + length) {
            s.i[k] = 10.0f;
        }
    }
    return s;
}

TEST(ImpulseBlanker, FirstBlockArmsThenImpulsesAreHeldUpToTheLimit) {
    struct Case {
        std::size_t length;
        std::size_t replaced;
    };
    // With a limit of 8, the run of 12 has its first 8 samples replaced and its last 4 let
    // through.
    const Case cases[] = {{5, 5}, {8, 8}, {12, 8}};
    for (const Case& c : cases) {
        ImpulseBlanker b;
        b.configure(240000.0, 0.02, 4.0f, 0.0);
        EXPECT_EQ(b.holdLimit, 8);
        // The start lies beyond the block, so this one holds no impulse.
        Iq learn = withImpulse(100, 1000, 0);
        b.process(learn.i.data(), learn.q.data(), 100);
        EXPECT_TRUE(b.armed);
        EXPECT_FLOAT_EQ(b.meanPower, 1.0f);

        Iq s = withImpulse(100, 40, c.length);
        const Iq original = s;
        b.process(s.i.data(), s.q.data(), 100);
        for (std::size_t k = 40; k < 40 + c.length; ++k) {
            if (k < 40 + c.replaced) {
                // The last good sample (39, odd: 0 + 1j) repeated.
                EXPECT_EQ(s.i[k], 0.0f) << c.length << " at " << k;
                EXPECT_EQ(s.q[k], 1.0f);
            } else {
                EXPECT_EQ(s.i[k], 10.0f) << c.length << " passes at " << k;
            }
        }
        for (std::size_t k = 40 + c.length; k < 100; ++k) {
            EXPECT_EQ(s.i[k], original.i[k]);
        }
        // The learning block was not taken separately, so the divisor is 200: 5 replaced samples
        // give 0.025.
        EXPECT_NEAR(b.takeBlankedFraction(), static_cast<float>(c.replaced) / 200.0f, 1e-7);
    }
}

TEST(ImpulseBlanker, BlankedFractionCountsSinceTheLastTake) {
    ImpulseBlanker b;
    b.configure(240000.0, 0.02, 4.0f, 0.0);
    Iq learn = withImpulse(100, 1000, 0);
    b.process(learn.i.data(), learn.q.data(), 100);
    EXPECT_EQ(b.takeBlankedFraction(), 0.0f);
    Iq s = withImpulse(100, 10, 5);
    b.process(s.i.data(), s.q.data(), 100);
    // The take after the learning block restarted the count, so the same 5 samples are now
    // measured against 100.
    EXPECT_FLOAT_EQ(b.takeBlankedFraction(), 0.05f);
    EXPECT_EQ(b.takeBlankedFraction(), 0.0f);

    ImpulseBlanker off;  // no rate: nothing touched
    Iq t = withImpulse(10, 2, 2);
    off.process(t.i.data(), t.q.data(), 10);
    EXPECT_EQ(t.i[2], 10.0f);
}

}  // namespace
}  // namespace sdrdsp_fm
