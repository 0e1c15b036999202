/*
 * Checks the overlapped forward transform that filter-bank taps share, together with the choice of
 * its size and the prototype filters built for it. In a block cycle, append fills the input until
 * the block is full, forward transforms it, nextBlock counts it and shiftOverlap moves its last
 * quarter to the front. The transform and the filter configuration have separate lifetimes:
 * setupFft makes the first alone, configure makes both, reset drops the second and releaseFft the
 * first. Empty, released and moved-from banks must accept these calls without touching memory they
 * do not own.
 */
#include "sdrdsp/chan/FilterBank.h"

#include "sdrdsp/chan/FilterBankSize.h"
#include "sdrdsp/chan/MixedRadixFft.h"
#include "sdrdsp/chan/PffftPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace sdrdsp_chan {
namespace {

TEST(FilterBankSize, PffftSizes) {
    struct Case {
        int n;
        bool supported;
    };
    // 40 is smooth but not a multiple of 16; 112 = 16·7 is a multiple of 16 but not smooth.
    const Case cases[] = {
        {0, false},     {8, false},     {16, true},      {32, true},       {48, true},   {40, false},
        {112, false},   {2560, true},   {20480, true},   {16 * 7, false},  {262144, true},
        {262144 + 16 * 16, false},  // smooth, but past the largest size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pffftSupports(c.n), c.supported) << c.n;
    }
}

TEST(FilterBankSize, ChoosesTheFirstFittingSize) {
    struct Case {
        double inRate, slotRate, resolution;
        int expected;
    };
    // The search starts at inRate / resolution, for example 2.0e6 / (1.0e5 / 128) = 2560, where a
    // slot covers 2560 / 20 = 128 bins. With a slot rate of 1/7 of the input, whole slot bins need
    // a factor 7 in the size, which a smooth size cannot have. A resolution of 1 Hz would need
    // 2000000 points.
    const Case cases[] = {
        {2.0e6, 1.0e5, 1.0e5 / 128, 2560},
        {2.0e6, 1.0e5, 1.0e5 / 1024, 20480},
        {2.0e6, 1.0e5, 1.0e5 / 8, 160},
        {1.0e6, 1.0e6 / 7, 1.0e6 / 7 / 128, 0},    // no size gives whole slot bins
        {10.0e6, 125000.0, 125000.0 / 128, 10240},
        {2.0e6, 1.0e5, 1.0, 0},                    // past the largest size
        {2.0e6, 0.0, 100.0, 0},
        {2.0e6, 1.0e5, -5.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseFilterBankFftSize(c.inRate, c.slotRate, c.resolution), c.expected)
            << c.inRate << " " << c.slotRate << " " << c.resolution;
    }
}

TEST(FilterBank, WorkedConfigurations) {
    struct Case {
        double inRate;
        std::int64_t decimation;
        int bins;
        int n;
        std::vector<std::size_t> tapsPerLevel;
    };
    // The size is decimation · bins, such as 20 · 128 = 2560. Above 128 bins, levels are added by
    // halving until 128 is reached, so 32768 gives nine. A level of 128 bins or more has 65 taps;
    // smaller banks have one level with bins / 2 + 1 taps.
    const Case cases[] = {
        {2.0e6, 20, 128, 2560, {65}},
        {2.0e6, 20, 1024, 20480, {65, 65, 65, 65}},  // levels of 1024, 512, 256, 128 bins
        {2.0e6, 20, 8, 160, {5}},                    // g = 2
        {2.0e6, 20, 64, 1280, {33}},                 // g = 16
        {1.0e6, 2, 32768, 65536, {65, 65, 65, 65, 65, 65, 65, 65, 65}},
    };
    for (const Case& c : cases) {
        FilterBank bank;
        ASSERT_TRUE(bank.configure(c.decimation, c.bins, c.inRate)) << c.bins;
        EXPECT_EQ(bank.fftSize(), c.n);
        EXPECT_EQ(bank.hop(), c.n - c.n / 4);
        EXPECT_DOUBLE_EQ(bank.slotRate(), c.inRate / c.decimation);
        ASSERT_EQ(bank.prototypes().size(), c.tapsPerLevel.size());
        ASSERT_EQ(bank.decimatedPrototypes().size(), c.tapsPerLevel.size());
        for (std::size_t l = 0; l < c.tapsPerLevel.size(); ++l) {
            EXPECT_EQ(bank.prototypes()[l].size(), c.tapsPerLevel[l]) << "level " << l;
            const auto& full = bank.prototypes()[l];
            const auto& even = bank.decimatedPrototypes()[l];
            // The lengths are odd, so taking every second tap from the first keeps both end taps:
            // 65 become 33.
            ASSERT_EQ(even.size(), (full.size() + 1) / 2);
            for (std::size_t j = 0; j < even.size(); ++j) {
                EXPECT_EQ(even[j], full[2 * j]);
            }
        }
    }
}

// Eight bins per slot: a 5-tap level-0 prototype at 13.694 dB, which is
// below Kaiser's 21 dB, so a plain truncated sinc at a quarter of its rate.
TEST(FilterBank, EightBinsGiveARectangularWindow) {
    FilterBank bank;
    ASSERT_TRUE(bank.configure(20, 8, 2.0e6));
    const auto& h = bank.prototypes()[0];
    ASSERT_EQ(h.size(), 5u);
    // These are sin(πk/2) / (πk) for k = -2 to 2, with the limit 0.5 in the middle. Their sum is
    // about 1.1366, and dividing by it gives unit gain at DC, so the middle tap becomes about
    // 0.44.
    const double ideal[5] = {0.0, 1.0 / M_PI, 0.5, 1.0 / M_PI, 0.0};
    double sum = 0.0;
    for (double v : ideal) {
        sum += v;
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(h[static_cast<std::size_t>(i)], ideal[i] / sum, 1e-7) << i;
    }
}

TEST(FilterBank, ConfigureRefusals) {
    struct Case {
        std::int64_t decimation;
        int bins;
        double rate;
    };
    // The last case is refused for its size: 7 · 128 = 896 contains the factor 7.
    const Case cases[] = {{20, 7, 2.0e6}, {0, 128, 2.0e6}, {-3, 128, 2.0e6}, {20, 128, 0.0}, {7, 128, 1.0e6}};
    for (const Case& c : cases) {
        FilterBank bank;
        EXPECT_FALSE(bank.configure(c.decimation, c.bins, c.rate)) << c.decimation << " " << c.bins;
        EXPECT_FALSE(bank.configured());
        EXPECT_EQ(bank.slotRate(), 0.0);
    }
}

// The spectrum is read in PFFFT's internal order through the learned bin
// positions: reading it that way must give the ordinary DFT.
TEST(FilterBank, LearnedOrderReadsTheCanonicalSpectrum) {
    for (int n : {16, 48, 2560, 20480}) {
        FilterBank bank;
        ASSERT_TRUE(bank.setupFft(n, 1.0e6));
        std::mt19937 rng(static_cast<unsigned>(n));
        std::normal_distribution<float> normal;
        std::vector<float> block(2 * static_cast<std::size_t>(n));
        for (float& v : block) {
            v = normal(rng);
        }
        // The block is written straight into the input, because append would fill just the last
        // three quarters and leave the overlap at zero.
        std::copy(block.begin(), block.end(), bank.input());
        bank.forward();
        MixedRadixFft fft;
        fft.plan(n, false);
        std::vector<float> expected(block.size());
        std::vector<float> scratch(block.size());
        fft.execute(block.data(), expected.data(), scratch.data());
        // The bins of white noise grow with the square root of n, so the allowed rounding error
        // grows with them.
        const float tolerance = 2e-4f * std::sqrt(static_cast<float>(n));
        for (int k = 0; k < n; ++k) {
            const BinPosition p = bank.binPositions()[static_cast<std::size_t>(k)];
            ASSERT_NEAR(bank.spectrum()[p.real], expected[2 * static_cast<std::size_t>(k)], tolerance) << n << " bin " << k;
            ASSERT_NEAR(bank.spectrum()[p.imag], expected[2 * static_cast<std::size_t>(k) + 1], tolerance) << n << " bin " << k;
        }
    }
}

// A block whose transform ran (which overwrites it with its spectrum) and
// one whose transform was skipped leave the same overlap.
TEST(FilterBank, BlockCycleKeepsAQuarterOverlap) {
    for (const bool transformed : {false, true}) {
        SCOPED_TRACE(transformed ? "transformed" : "not transformed");
        FilterBank bank;
        ASSERT_TRUE(bank.setupFft(64, 1000.0));
        std::vector<float> samples(2 * 100);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i + 1);
        }
        EXPECT_EQ(bank.append(samples.data(), 30), 30);
        EXPECT_FALSE(bank.blockFull());
        // 30 of the 48 places are taken, so 18 of the 70 samples offered fit. The caller has to
        // keep the rest and offer it again after the shift.
        EXPECT_EQ(bank.append(samples.data() + 60, 70), 18);  // room for 48 new samples
        ASSERT_TRUE(bank.blockFull());
        // Overlap of 16 zeros, then the 48 new samples.
        EXPECT_EQ(bank.input()[0], 0.0f);
        EXPECT_EQ(bank.input()[2 * 16], 1.0f);
        EXPECT_EQ(bank.input()[2 * 63 + 1], 96.0f);
        if (transformed) {
            bank.forward();
        }
        // The overlap starts at block position 48, which holds new sample 32 with the real part
        // 2·32 + 1 = 65. After a transform the input holds the spectrum, so this tail has to come
        // from a copy made before it was overwritten.
        bank.nextBlock();
        bank.shiftOverlap();
        EXPECT_EQ(bank.fill(), 0);
        EXPECT_EQ(bank.blockIndex(), 1);
        // The last 16 samples of the block come first now.
        EXPECT_EQ(bank.input()[0], static_cast<float>(2 * 32 + 1));
        EXPECT_EQ(bank.input()[2 * 15 + 1], 96.0f);

        bank.clearInput();
        EXPECT_EQ(bank.blockIndex(), 0);
        EXPECT_EQ(bank.input()[0], 0.0f);
    }
}

TEST(FilterBank, EmptyAndReleasedBanks) {
    FilterBank bank;
    EXPECT_EQ(bank.fftSize(), 0);
    EXPECT_EQ(bank.input(), nullptr);
    bank.clearInput();  // nothing to clear
    bank.forward();
    bank.shiftOverlap();
    float x[2] = {1.0f, 2.0f};
    // A bank without a transform takes no samples, so a caller that loops until its input is used
    // up must check for one first or it will not finish.
    EXPECT_EQ(bank.append(x, 1), 0);

    ASSERT_TRUE(bank.configure(20, 128, 2.0e6));
    bank.reset();
    EXPECT_FALSE(bank.configured());
    EXPECT_EQ(bank.levelCount(), 0);
    EXPECT_EQ(bank.fftSize(), 2560);  // the transform stays
    bank.releaseFft();
    EXPECT_EQ(bank.fftSize(), 0);
    EXPECT_EQ(bank.input(), nullptr);
    EXPECT_FALSE(bank.setupFft(40, 1.0e6));
    EXPECT_FALSE(bank.setupFft(64, 0.0));
}

TEST(FilterBank, MovedFromBankHoldsNothing) {
    FilterBank a;
    ASSERT_TRUE(a.configure(20, 128, 2.0e6));
    FilterBank b(std::move(a));
    EXPECT_EQ(b.fftSize(), 2560);
    EXPECT_TRUE(b.configured());
    EXPECT_NE(b.input(), nullptr);
    // The moved-from bank must not pass a transform it no longer has.
    EXPECT_EQ(a.fftSize(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(a.configured());
    EXPECT_EQ(a.input(), nullptr);
    a.forward();
    a.shiftOverlap();
    a.clearInput();
    float x[2] = {1.0f, 1.0f};
    EXPECT_EQ(a.append(x, 1), 0);
    // The new owner must still be able to run its transform after the calls on the emptied bank.
    b.forward();
}

}  // namespace
}  // namespace sdrdsp_chan
