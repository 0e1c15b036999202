/*
 * Checks how an input rate, a mode and a bandwidth turn into a chain of decimating stages and a
 * channel filter. The receiver tests apply the settings and read the result back as a
 * ChainSummary, comparing factors, tap counts and delay with figures worked out by hand or through
 * kaiserTapCount. The passband, decimation and notch tables call the design functions directly,
 * with no engine behind them. The last test has to feed samples, because a bandwidth change
 * behaves differently before and after the first one.
 */
#include "sdrdsp/rx/ModeTable.h"
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/blocks/KaiserDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sdrdsp_rx {
namespace {

TEST(ModeChain, RatesStagesAndPassbands) {
    struct Case {
        double inputRate;
        int mode;
        int decimation;
        double channelRate;
        std::vector<int> factors;
        double bandwidth;
        double low, high;
        bool complexFilter;
    };
    // The channel rate is the input rate over the decimation: 2 MHz / 40 = 50 kHz. A band centred
    // on zero reaches half the bandwidth each way, while mode 3 starts 200 Hz above zero, so 2700
    // Hz ends at 2900, and mode 4 mirrors it. The one-sided bands need complex taps, since a
    // filter with real taps responds alike on both sides of zero.
    const Case cases[] = {
        {2e6, 0, 40, 50000, {8, 5}, 8000, -4000, 4000, false},
        // 5 keeps 480 kHz >= 4 x 90 kHz; the last 2 cannot, and is taken anyway.
        {2.4e6, 2, 10, 240000, {5, 2}, 180000, -90000, 90000, false},
        {50000, 3, 4, 12500, {4}, 2700, 200, 2900, true},
        {60000, 0, 1, 60000, {}, 8000, -4000, 4000, false},
        {10e6, 6, 100, 100000, {5, 5, 4}, 12000, -6000, 6000, false},
        {2e6, 4, 162, 2e6 / 162, {6, 3, 3, 3}, 2700, -2900, -200, true},  // 166..163 are not smooth
    };
    for (const Case& c : cases) {
        // A new receiver for each case keeps the rate and mode of one row out of the next.
        Receiver r;
        ASSERT_EQ(r.setSampleRate(c.inputRate), 0);
        ASSERT_EQ(r.selectMode(c.mode), 0);
        const ChainSummary s = r.chainSummary();
        EXPECT_EQ(s.decimation, c.decimation) << c.inputRate << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(s.channelRateHz, c.channelRate) << c.inputRate << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(s.bandwidthHz, c.bandwidth) << c.inputRate << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(s.passbandLowHz, c.low) << c.inputRate << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(s.passbandHighHz, c.high) << c.inputRate << " mode " << c.mode;
        EXPECT_EQ(s.channelComplex, c.complexFilter) << c.inputRate << " mode " << c.mode;
        // Starting at 1 makes an empty factor list, as in the 60 kHz case, agree with a decimation
        // of 1.
        int product = 1;
        for (int f : s.stageFactors) {
            product *= f;
        }
        EXPECT_EQ(product, c.decimation) << c.inputRate << " mode " << c.mode;
        EXPECT_EQ(s.stageFactors, c.factors) << c.inputRate << " mode " << c.mode;
    }
}

// The group delay: half of every filter's length, counted in input samples.
TEST(ModeChain, DelayCountsEveryStageInInputSamples) {
    Receiver r;  // 2 MHz, mode 0: stages 8 and 5, channel filter at 50 kHz
    const ChainSummary s = r.chainSummary();
    ASSERT_EQ(s.stageTaps.size(), 2u);
    // A symmetric filter of N taps delays by (N - 1) / 2 samples of its own input. One of those is
    // 1 input sample in the first stage, 8 in the second, which runs at 250 kHz, and 40 in the
    // channel filter at 50 kHz.
    const std::int64_t expected = (s.stageTaps[0] - 1) / 2 * 1 + (s.stageTaps[1] - 1) / 2 * 8 +
                                  static_cast<std::int64_t>((s.channelTaps - 1) / 2) * 40;
    EXPECT_EQ(s.delaySamples, expected);
    // Stage taps follow the 80 dB estimate for each stage's transition.
    EXPECT_EQ(s.stageTaps[0], sdrdsp_blocks::kaiserTapCount(80.0, (250000.0 - 4000.0 - 4000.0) / 2e6));
    // With a 50 kHz output, the lowest frequency that folds back onto the 4 kHz passband edge is
    // 46 kHz. The transition is therefore 42 kHz wide, or 0.168 of the stage's 250 kHz input rate.
    EXPECT_EQ(s.stageTaps[1], sdrdsp_blocks::kaiserTapCount(80.0, (50000.0 - 4000.0 - 4000.0) / 250000.0));
    // The channel filter uses a 70 dB estimate and a transition of 1200 Hz, which is 15% of the 8
    // kHz bandwidth.
    EXPECT_EQ(s.channelTaps, sdrdsp_blocks::kaiserTapCount(70.0, 1200.0 / 50000.0));
}

TEST(ModeChain, PassbandRules) {
    struct Case {
        const char* name;
        int mode;
        double userBw, rate, lowCut, shift;
        double bw, transition, low, high;
    };
    // A userBw of 0 asks for the default of the mode. In the second row the shift of 10,000 is
    // held to the 2700 Hz bandwidth, which moves -2900..-200 to -200..2500. The nfm and iq rows
    // pass a shift too, yet their bands stay centred.
    const Case cases[] = {
        {"cw 20 Hz asked", 5, 20, 12000, 200, 0, 50, 100, -25, 25},
        {"lsb shift clamped", 4, 0, 12000, 200, 10000, 2700, 200, -200, 2500},
        {"usb narrow rate", 3, 0, 5000, 200, 0, 1800, 200, 200, 2000},
        {"usb low cut 30", 3, 0, 12000, 30, 0, 2700, 50, 30, 2730},
        {"nfm no shift", 1, 0, 48000, 200, 5000, 12500, 1875, -6250, 6250},
        {"am upper limit wins", 0, 0, 600, 200, 0, 420, 300, -210, 210},
        {"wfm wide asked", 2, 300000, 240000, 200, 0, 180000, 27000, -90000, 90000},
        {"iq", 6, 0, 96000, 200, 3000, 12000, 960, -6000, 6000},
        {"unknown mode as cw", 9, 0, 12000, 200, 100, 50, 100, 25, 75},  // shift clamped to bw
    };
    for (const Case& c : cases) {
        const Passband p = modePassband(c.mode, c.userBw, c.rate, c.lowCut, c.shift);
        EXPECT_DOUBLE_EQ(p.bandwidthHz, c.bw) << c.name;
        EXPECT_DOUBLE_EQ(p.transitionHz, c.transition) << c.name;
        EXPECT_DOUBLE_EQ(p.lowHz, c.low) << c.name;
        EXPECT_DOUBLE_EQ(p.highHz, c.high) << c.name;
    }
    EXPECT_EQ(iqShiftApplied(5000, 180000), 0.0);  // 23,000 − 90,000 < 0
    // Half the bandwidth is taken off 23,000 Hz, so 12 kHz leaves room for 17,000 Hz; a larger
    // shift is cut to that and keeps its sign.
    EXPECT_EQ(iqShiftApplied(30000, 12000), 17000.0);
    EXPECT_EQ(iqShiftApplied(-30000, 12000), -17000.0);
    EXPECT_EQ(chooseDecimation(2e6, 0), 40);
    // One hertz short of 2 x 48 kHz, so the input is not decimated at all.
    EXPECT_EQ(chooseDecimation(95999, 0), 1);
    EXPECT_EQ(chooseDecimation(2e6, 7), 162);  // unknown mode: 12 kHz target, 166 -> 162
}

TEST(ModeChain, NotchCoefficients) {
    struct Case {
        const char* name;
        int mode;
        double frequency, width;
        bool bypass;
        double audioHz;
        double d;
    };
    // The divisor d is twice the audio frequency over the width: 2 x 1000 / 100 = 20. A width of
    // 5000 would give 0.4 and is held at 1. Mode 5 adds the 700 Hz pitch, so -200 lands on 500 Hz
    // and d is 10. A negative frequency is taken by its magnitude in modes 0 and 4 but bypassed in
    // mode 3.
    const Case cases[] = {
        {"am 1 kHz narrow", 0, 1000, 100, false, 1000, 20},
        {"am 1 kHz wide", 0, 1000, 5000, false, 1000, 1},
        {"am negative", 0, -1000, 100, false, 1000, 20},
        {"lsb negative", 4, -1000, 100, false, 1000, 20},
        {"usb negative", 3, -1000, 100, true, 0, 0},
        {"nfm", 1, 1000, 100, true, 0, 0},
        {"wfm", 2, 1000, 100, true, 0, 0},
        {"iq", 6, 1000, 100, true, 0, 0},
        {"cw around the pitch", 5, -200, 100, false, 500, 10},
        {"above the audio band", 3, 23520, 100, true, 0, 0},
        {"no width", 0, 1000, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        Notch n;
        n.on = true;
        n.frequencyHz = c.frequency;
        n.widthHz = c.width;
        designNotch(n, c.mode, 700.0);
        EXPECT_EQ(n.bypass, c.bypass) << c.name;
        if (c.bypass) {
            continue;
        }
        const double w = 2.0 * std::numbers::pi * c.audioHz / 48000.0;
        const double a = std::sin(w) / c.d;
        EXPECT_FLOAT_EQ(n.c0, static_cast<float>(1.0 / (1.0 + a))) << c.name;
        EXPECT_FLOAT_EQ(n.c1, static_cast<float>(-2.0 * std::cos(w) / (1.0 + a))) << c.name;
        // The middle terms of numerator and denominator are the same in this notch.
        EXPECT_FLOAT_EQ(n.c2, n.c1) << c.name;
        EXPECT_FLOAT_EQ(n.c3, static_cast<float>((1.0 - a) / (1.0 + a))) << c.name;
        // The biquad has a zero on the unit circle at the notch frequency.
        const double re = n.c0 * (1.0 + std::cos(2.0 * w)) + n.c1 * std::cos(w);
        // As c1 is -2 cos(w) c0, it cancels both c0 (1 + cos 2w) = 2 c0 cos²(w) and c0 sin 2w = 2
        // c0 sin(w) cos(w). The tolerance covers coefficients rounded to float.
        const double im = -(n.c0 * std::sin(2.0 * w) + n.c1 * std::sin(w));
        EXPECT_NEAR(std::hypot(re, im), 0.0, 1e-6) << c.name;
    }
    Notch off;
    designNotch(off, 0, 700.0);
    EXPECT_TRUE(off.bypass);
}

// A bandwidth change before any sample swaps the chain at once; once samples
// flow it fades, a second change waits for the fade, and the chain ends
// steady with the latest bandwidth and every stage's history kept.
TEST(ModeChain, BandwidthUpdatesSwapOrFade) {
    Receiver r;
    ASSERT_EQ(r.setBandwidth(5000), 0);
    ChainSummary s = r.chainSummary();
    EXPECT_FALSE(s.crossfadeActive);
    EXPECT_DOUBLE_EQ(s.bandwidthHz, 5000);

    std::vector<float> iq(2 * 16384, 0.01f);
    ASSERT_EQ(r.feedCf32(iq.data(), 16384), 0);
    ASSERT_EQ(r.setBandwidth(6000), 0);
    s = r.chainSummary();
    EXPECT_TRUE(s.crossfadeActive);
    EXPECT_FALSE(s.updatePending);
    ASSERT_EQ(r.setBandwidth(7000), 0);
    s = r.chainSummary();
    EXPECT_TRUE(s.crossfadeActive);
    EXPECT_TRUE(s.updatePending);
    // The bound of 20 blocks, about 0.16 s at 2 MHz, makes a fade that never ends fail the checks
    // below instead of hanging the test.
    for (int k = 0; k < 20 && (s.crossfadeActive || s.updatePending); ++k) {
        r.feedCf32(iq.data(), 16384);
        s = r.chainSummary();
    }
    EXPECT_FALSE(s.crossfadeActive);
    EXPECT_FALSE(s.updatePending);
    EXPECT_DOUBLE_EQ(s.bandwidthHz, 7000);
    EXPECT_EQ(s.decimation, 40);
    // The taps follow the pending 7 kHz, not the 6 kHz it overtook: 15% of 7000 is 1050.
    EXPECT_EQ(s.channelTaps, sdrdsp_blocks::kaiserTapCount(70.0, 1050.0 / 50000.0));
    // Modes end at 6 here, although chooseDecimation above still answers for 7.
    EXPECT_EQ(r.selectMode(7), -1);
    EXPECT_EQ(r.setBandwidth(-1), -1);
}

}  // namespace
}  // namespace sdrdsp_rx
