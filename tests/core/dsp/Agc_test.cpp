// The AGC's set-point check, loop coefficients and steps, and the overload
// detector's declarations, repeats and hysteresis.
#include "core/dsp/Agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/dsp/OverloadDetector.h"

namespace zovizid::dsp {
namespace {

TEST(FullScaleDb, FollowsTheStreamFormat) {
    struct Case {
        std::int32_t spp, hwVersion, duoMode, ifKHz, expected;
    };
    const Case cases[] = {
        {504, 1, 0, 0, -48},   {504, 1, 0, 450, -72}, {504, 3, 2, 450, -48}, {504, 3, 1, 450, -72},
        {384, 1, 0, 0, -60},   {252, 1, 0, 0, -72},   {336, 3, 2, 0, -72},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fullScaleDb(c.spp, c.hwVersion, c.duoMode, c.ifKHz), c.expected)
            << c.spp << " " << c.hwVersion << " " << c.duoMode << " " << c.ifKHz;
    }
}

Agc agcWith(std::int32_t mode, std::int32_t setPoint) {
    Agc a;
    a.reset();
    a.params.enable = mode;
    a.params.setPoint_dBfs = setPoint;
    return a;
}

TEST(Agc, SetModeChecksTheSetPoint) {
    struct Case {
        std::int32_t setPoint, lowest;
        zovizid_api_ErrT result;
    };
    for (const Case c : {Case{-60, -48, zovizid_api_OutOfRange}, Case{1, -72, zovizid_api_OutOfRange},
                         Case{-30, -72, zovizid_api_Success}, Case{0, -48, zovizid_api_Success},
                         Case{-48, -48, zovizid_api_Success}}) {
        SCOPED_TRACE(c.setPoint);
        Agc a = agcWith(2, c.setPoint);
        std::int32_t out = 0;
        EXPECT_EQ(a.setMode(c.lowest, &out), c.result);
        EXPECT_EQ(out, c.lowest);
        const bool ok = c.result == zovizid_api_Success;
        EXPECT_EQ(a.activeMode, ok ? 2 : 0);
        EXPECT_EQ(a.justEnabled, ok);
        EXPECT_EQ(a.rateDirty, ok);
        EXPECT_DOUBLE_EQ(a.alpha, ok ? 0.145 : 0.29);
    }
}

TEST(Agc, ModeSpeedsAndSwitchingOff) {
    struct Case {
        std::int32_t mode;
        double alpha;
    };
    for (const Case c : {Case{1, 0.29}, Case{2, 0.145}, Case{3, 0.0145}, Case{7, 0.0145}, Case{4, 0.5}}) {
        Agc a = agcWith(c.mode, -30);
        a.alpha = a.coef = 0.5;
        ASSERT_EQ(a.setMode(-72, nullptr), zovizid_api_Success);
        EXPECT_DOUBLE_EQ(a.alpha, c.alpha) << c.mode;
        EXPECT_DOUBLE_EQ(a.coef, c.alpha) << c.mode;
        // Again in the same mode: no longer just enabled.
        ASSERT_EQ(a.setMode(-72, nullptr), zovizid_api_Success);
        EXPECT_FALSE(a.justEnabled);
    }
    Agc off = agcWith(1, -30);
    off.setMode(-72, nullptr);
    off.smoothedError = 3.0;
    off.accumulator = 2.0;
    off.params.enable = 0;
    EXPECT_EQ(off.setMode(-72, nullptr), zovizid_api_Success);
    EXPECT_EQ(off.smoothedError, 0.0);
    EXPECT_EQ(off.accumulator, 0.0);
    EXPECT_FALSE(off.justEnabled);
}

TEST(Agc, CoefficientsFollowTheBlockDuration) {
    Agc loop = agcWith(1, -30);
    loop.setMode(-72, nullptr);
    loop.setSampleRate(252, 4, 2e6);
    EXPECT_DOUBLE_EQ(loop.coef, 0.29);
    loop.setSampleRate(504, 4, 8e6);
    EXPECT_DOUBLE_EQ(loop.coef, 0.145);
    loop.coef = 1.0;
    loop.setSampleRate(504, 4, 8e6);  // same rate: nothing
    EXPECT_DOUBLE_EQ(loop.coef, 1.0);
    loop.refreshSampleRate(504, 4, 8e6);  // not dirty: nothing
    EXPECT_DOUBLE_EQ(loop.coef, 1.0);

    Agc control = agcWith(4, -30);
    control.params.attack_ms = 10;
    control.params.decay_ms = 0;
    control.params.decay_delay_ms = 100;
    control.params.decay_threshold_dB = 6;
    control.setMode(-72, nullptr);
    control.refreshSampleRate(252, 4, 2e6);
    EXPECT_FALSE(control.rateDirty);
    EXPECT_DOUBLE_EQ(control.attackCoef, 1.0 - std::pow(10.0, -0.504 / 10.0));
    EXPECT_DOUBLE_EQ(control.decayCoef, 1.0);
    EXPECT_EQ(control.delayBlocks, 198);
    EXPECT_EQ(control.delayCounter, 198);
    EXPECT_EQ(control.decayThreshold, 6);
}

TEST(Agc, LoopStepsAndLimits) {
    const AgcContext ctx{40, 2, 20};
    // 1 dB above the set point from rest: d = trunc(0.145) = 0, so only a free step applies.
    Agc a = agcWith(1, -30);
    a.setMode(-72, nullptr);
    a.setApplied(0, 40, 2);  // not free any more
    EXPECT_FALSE(a.step(ctx, -29.0).changed);
    EXPECT_DOUBLE_EQ(a.smoothedError, 0.29 * -0.5);
    // A measurement of exactly 0.0 means none yet.
    const double before = a.smoothedError;
    EXPECT_FALSE(a.step(ctx, 0.0).changed);
    EXPECT_EQ(a.smoothedError, before);

    // Far too strong: more reduction by the truncated smoothed error.
    Agc b = agcWith(1, -30);
    b.setMode(-72, nullptr);
    b.setApplied(0, 40, 2);
    const AgcStep s = b.step(ctx, 0.5);
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.delta, 4);  // -(0.29 * -15.25) = 4.42
    EXPECT_EQ(s.newGr, 44);

    // At the top, more reduction is blocked and the report dropped...
    Agc top = agcWith(1, -30);
    top.setMode(-72, nullptr);
    top.setApplied(0, 59, 2);
    top.reportChange = true;
    EXPECT_FALSE(top.step(AgcContext{59, 2, 20}, 0.5).changed);
    EXPECT_FALSE(top.reportChange);
    // ...unless the LNA state changed since the last change.
    EXPECT_TRUE(top.step(AgcContext{59, 3, 20}, 0.5).changed);
    // At the bottom, less reduction is blocked.
    Agc bottom = agcWith(1, -30);
    bottom.setMode(-72, nullptr);
    bottom.setApplied(0, 20, 2);
    EXPECT_FALSE(bottom.step(AgcContext{20, 2, 20}, -80.0).changed);
}

TEST(Agc, UnacknowledgedUpdateHoldsTwentySteps) {
    Agc a = agcWith(1, -30);
    a.setMode(-72, nullptr);
    a.setApplied(0, 40, 2);
    a.setApplied(zovizid_api_GainUpdateError, 40, 2);
    EXPECT_EQ(a.holdOff, 20);
    const AgcContext ctx{40, 2, 20};
    for (int k = 0; k < 19; ++k) {
        EXPECT_FALSE(a.step(ctx, 0.5).changed) << k;
    }
    EXPECT_TRUE(a.step(ctx, 0.5).changed);
}

TEST(Agc, ControlModeAttacksAndWaitsOutTheDecayDelay) {
    Agc a = agcWith(4, -30);
    a.params.attack_ms = 0;  // instant attack
    a.params.decay_ms = 0;
    a.params.decay_delay_ms = 2;  // 4 blocks of 0.504 ms
    a.params.decay_threshold_dB = 3;
    a.setMode(-72, nullptr);
    a.setSampleRate(252, 4, 2e6);
    a.setApplied(0, 40, 2);
    const AgcContext ctx{40, 2, 20};
    // 10 dB too strong: the whole error at once.
    AgcStep s = a.step(ctx, -20.0);
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.delta, 10);
    EXPECT_EQ(a.decayState, 1);
    EXPECT_DOUBLE_EQ(a.accumulator, 0.0);
    // 2 dB too weak is within the decay threshold: nothing.
    EXPECT_FALSE(a.step(ctx, -32.0).changed);
    // 10 dB too weak: the delay of 4 blocks first, then the decay.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(a.step(ctx, -40.0).changed) << k;
        EXPECT_EQ(a.decayState, 3);
    }
    s = a.step(ctx, -40.0);
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.delta, -10);
    EXPECT_EQ(a.decayState, 2);
}

// ---- cases from faults found ------------------------------------------------

// A refused set point leaves the AGC in the mode it accepted: its loop
// coefficient and its steps must not follow the refused parameters.
TEST(Agc, RefusedModeDoesNotRetuneTheLoop) {
    Agc a = agcWith(1, -30);
    ASSERT_EQ(a.setMode(-72, nullptr), zovizid_api_Success);
    a.params.enable = 4;
    a.params.setPoint_dBfs = 5;
    ASSERT_EQ(a.setMode(-72, nullptr), zovizid_api_OutOfRange);
    EXPECT_EQ(a.activeMode, 1);
    a.setSampleRate(252, 4, 2e6);
    EXPECT_DOUBLE_EQ(a.coef, 0.29);
    EXPECT_EQ(a.delayBlocks, 0) << "no attack/decay coefficients were computed";
    a.setApplied(0, 40, 2);
    a.step(AgcContext{40, 2, 20}, -29.0);
    EXPECT_NE(a.smoothedError, 0.0) << "the loop of mode 1 ran";
    EXPECT_EQ(a.accumulator, 0.0);
}

// Found as a fault: a caller's gain reduction of INT_MAX, taken while the AGC
// owned the gain, made gr + d overflow (undefined behaviour). Whatever the
// context and the loop state hold, a step stays within int32.
TEST(Agc, StepsStayWithinRangeWhateverTheStoredValues) {
    constexpr double kNan = std::nan("");
    struct Case {
        const char* what;
        std::int32_t mode, gr;
        double smoothedError, accumulator, powerDb;
        std::int32_t newGr;
    };
    const Case cases[] = {
        {"loop, more reduction from INT_MAX", 1, INT32_MAX, 0.0, 0.0, 0.5, INT32_MAX},
        {"loop, less reduction from INT_MIN", 1, INT32_MIN, 0.0, 0.0, -80.0, INT32_MIN},
        {"loop, a huge smoothed error", 1, 40, -1e300, 0.0, 0.5, INT32_MAX},
        {"loop, a smoothed error that is NaN", 1, 40, kNan, 0.0, 0.5, 40},
        {"control, a huge pending change", 4, 40, 0.0, -1e300, -20.0, INT32_MAX},
        {"control, a huge pending decrease", 4, INT32_MIN, 0.0, 1e300, -20.0, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Agc a = agcWith(c.mode, -30);
        a.setMode(-72, nullptr);
        a.setSampleRate(252, 4, 2e6);
        a.smoothedError = c.smoothedError;
        a.accumulator = c.accumulator;
        const AgcStep s = a.step(AgcContext{c.gr, 2, 20}, c.powerDb);  // just enabled: free
        EXPECT_TRUE(s.changed);
        EXPECT_EQ(s.newGr, c.newGr);
    }
}

TEST(OverloadDetector, DeclaresRepeatsAndCorrects) {
    OverloadDetector d;
    d.reset();
    const OverloadContext agcOff{0, 0, 40};
    std::vector<std::int32_t> got;
    for (int k = 0; k < 6; ++k) {
        got.push_back(d.update(agcOff, -10.0));
    }
    EXPECT_EQ(got, (std::vector<std::int32_t>{-1, -1, -1, -1, -1, 0}));
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(d.update(agcOff, -10.0), -1) << k;
    }
    EXPECT_EQ(d.update(agcOff, -10.0), 0) << "repeated after 1000 blocks";
    d.ack = true;
    EXPECT_EQ(d.update(agcOff, -20.0), 1);
    EXPECT_TRUE(d.correctedPending);
    EXPECT_FALSE(d.ack);
}

TEST(OverloadDetector, HysteresisAndAManagedAgc) {
    struct Case {
        double power;
        OverloadContext ctx;
        std::int32_t aboveAfter;
    };
    const Case cases[] = {
        {-15.0, {0, 0, 40}, 3},   // middle band, AGC off: unchanged
        {-13.0, {0, 0, 40}, 4},   // strong, AGC off
        {-13.0, {0, 2, 59}, 4},   // strong, AGC at its limit
        {-13.0, {0, 2, 40}, 0},   // strong but the AGC can act
        {-13.0, {1, 2, 40}, 4},   // forced
        {-15.0, {1, 0, 40}, 0},   // middle band with force: counts as not strong
        {-17.0, {0, 0, 40}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.power << " force " << int(c.ctx.force) << " agc " << c.ctx.agcMode);
        OverloadDetector d;
        d.reset();
        d.aboveCount = 3;
        EXPECT_EQ(d.update(c.ctx, c.power), -1);
        EXPECT_EQ(d.aboveCount, c.aboveAfter);
    }
}

TEST(OverloadDetector, MeasuresBlockPowerInDbfs) {
    struct Case {
        std::int16_t i, q;
        bool single;
        double db;
    };
    // 10 log10(x^2 / 2^30) with the half-dB offset away from zero.
    const Case cases[] = {
        {16384, 16384, false, 10 * std::log10(2.0 * 16384.0 * 16384.0 / 1073741824.0) - 0.5},
        {16384, 9999, true, 10 * std::log10(16384.0 * 16384.0 / 1073741824.0) - 0.5},
        {-32768, -32768, false, 10 * std::log10(2.0) + 0.5},
        {0, 0, false, -200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        OverloadDetector d;
        d.reset();
        d.aboveCount = 2;
        std::vector<std::int16_t> i(1000, c.i), q(1000, c.q);
        std::int32_t transition = 7;
        EXPECT_NEAR(d.measure(i.data(), q.data(), 1000, c.single, OverloadContext{0, 1, 40}, &transition), c.db,
                    1e-9);
        EXPECT_EQ(transition, -1);
        if (c.db == -200.0) {
            EXPECT_EQ(d.aboveCount, 2) << "a silent block never reaches the detector";
        }
    }
}

}  // namespace
}  // namespace zovizid::dsp
