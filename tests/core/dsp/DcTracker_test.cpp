// The DC tracker: its rate-derived settings, the block path's chunks and
// clamping, the settling window, and convergence on a generated stream.
#include "core/dsp/DcTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/dsp/ProcessorRun.h"

namespace zovizid::dsp {
namespace {

TEST(DcTracker, RateSetsCoefficientAndWindow) {
    struct Case {
        double fsHz;
        double alpha0;
        std::int32_t period;
    };
    for (const Case c : {Case{8e6, 0.000375, 256}, Case{2e6, 0.0015, 64}, Case{6e6, 0.0005, 192},
                         Case{62.5e3, 0.048, 2}}) {
        DcTracker t;
        t.alpha = 0.123;
        t.setSampleRate(c.fsHz);
        EXPECT_DOUBLE_EQ(t.alpha0, c.alpha0) << c.fsHz;
        EXPECT_EQ(t.period, c.period) << c.fsHz;
        EXPECT_EQ(t.alpha, 0.123) << "alpha waits for the next reset";
    }
}

TEST(DcTracker, BlockPathMovesTheEstimateOncePerChunk) {
    std::vector<std::int16_t> x(256, 100);
    double e = 0.0;
    DcTracker::trackBlock(x.data(), 256, e, 0.0015);
    EXPECT_NEAR(e, 100.0 * (1.0 - std::pow(0.9985, 256)), 1e-9);
    EXPECT_NEAR(e, 31.9, 0.05);
    EXPECT_EQ(x, std::vector<std::int16_t>(256, 100)) << "corrected with the estimate from before the chunk";

    // 1000 samples: chunks of 256, 256, 256 and 232; each chunk is corrected
    // by the truncated estimate that the chunks before it left.
    std::vector<std::int16_t> y(1000, 1000);
    double f = 0.0;
    DcTracker::trackBlock(y.data(), 1000, f, 0.01);
    double model = 0.0;
    for (std::uint32_t o = 0; o < 1000; o += 256) {
        const std::uint32_t n = std::min(256u, 1000 - o);
        EXPECT_EQ(y[o], 1000 - static_cast<int>(model)) << o;
        EXPECT_EQ(y[o + n - 1], 1000 - static_cast<int>(model)) << o;
        const double p = std::pow(0.99, n);
        model = model * p + 1000.0 * (1.0 - p);
    }
    EXPECT_NEAR(f, model, 1e-9);
}

TEST(DcTracker, BlockPathClampsTheOffset) {
    struct Case {
        double estimate;
        std::int16_t in;
        std::int16_t out;
    };
    const Case cases[] = {
        {40000.0, 0, -32767},           // subtracts 32767
        {-1e12, 0, 32767},              // subtracts -32768, saturated
        {-1e12, -5, 32763},
        {INFINITY, 100, 32767},         // non-finite clamps to -32768
        {NAN, 100, 32767},
        {-40000.0, -32768, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        std::vector<std::int16_t> x(4, c.in);
        double e = c.estimate;
        DcTracker::trackBlock(x.data(), 4, e, 0.0015);
        EXPECT_EQ(x[0], c.out);
    }
}

TEST(DcTracker, SettlesOnceTheEstimateStopsMoving) {
    // Window of 64 packets: the check runs when the count has reached it.
    DcTracker t;
    t.estI = 500.0;
    t.track(nullptr, nullptr, 0, false, true, 32);  // snapshot 500, count 32
    t.track(nullptr, nullptr, 0, false, true, 32);  // count 64
    t.estI = 500.0 + 65546.0;                       // moved by 10 modulo 65536
    t.track(nullptr, nullptr, 0, false, true, 32);
    EXPECT_TRUE(t.settled);
    EXPECT_DOUBLE_EQ(t.alpha, 0.0015 / 20);
    // A reset brings the coefficient back but keeps the estimates.
    t.track(nullptr, nullptr, 0, true, false, 4);
    EXPECT_FALSE(t.settled);
    EXPECT_DOUBLE_EQ(t.alpha, 0.0015);
    EXPECT_EQ(t.windowCount, 0);
    EXPECT_DOUBLE_EQ(t.estI, 65546.0 + 500.0);

    DcTracker moving;
    moving.track(nullptr, nullptr, 0, false, true, 64);
    moving.estI = 150.0;  // exactly the threshold: still moving
    moving.track(nullptr, nullptr, 0, false, true, 4);
    EXPECT_FALSE(moving.settled);
    EXPECT_EQ(moving.windowCount, 0);
}

TEST(DcTracker, DisabledChangesNothingButTheRequestedReset) {
    DcTracker t;
    t.alpha = 0.0001;
    t.settled = true;
    t.windowCount = 12;
    t.estI = 300.0;
    std::vector<std::int16_t> x(64, 1000);
    EXPECT_FALSE(t.track(x.data(), x.data(), 64, true, false, 1));
    EXPECT_EQ(x, std::vector<std::int16_t>(64, 1000));
    EXPECT_DOUBLE_EQ(t.alpha, t.alpha0);
    EXPECT_FALSE(t.settled);
    EXPECT_EQ(t.windowCount, 0);
    EXPECT_DOUBLE_EQ(t.estI, 300.0);
}

// A stream with DC offsets on both channels under a tone: after the tracker
// has settled, the output's mean is within a sample step of 0 on I and Q.
TEST(DcTracker, StreamOffsetsConvergeToZero) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block path" : "per-sample path");
        StreamProcessor p;
        p.dc.blockTracking = block;
        p.iqEnable = false;
        p.reset(2.0);
        vs_test::PacketStream stream(0, vs_test::tone(0.0123, 6000.0, 0.0, 1.0, 800.0, -520.0));
        const vs_test::ProcessorOutput out = vs_test::runBlocks(p, stream, 400);
        EXPECT_TRUE(p.dc.settled);
        const std::size_t from = out.i.size() - 100800;  // the last 100 blocks
        double meanI = 0.0, meanQ = 0.0;
        for (std::size_t k = from; k < out.i.size(); ++k) {
            meanI += out.i[k];
            meanQ += out.q[k];
        }
        meanI /= static_cast<double>(out.i.size() - from);
        meanQ /= static_cast<double>(out.i.size() - from);
        EXPECT_NEAR(meanI, 0.0, 2.0);
        EXPECT_NEAR(meanQ, 0.0, 2.0);
        // The slow estimate still ripples with the tone by a few LSB.
        EXPECT_NEAR(p.dc.estI, 800.0, 8.0);
        EXPECT_NEAR(p.dc.estQ, -520.0, 8.0);
    }
}

}  // namespace
}  // namespace zovizid::dsp
