/*
 * Checks narrow channels cut out of one shared wideband spectrum. A FilterBank collects input and
 * transforms it; a BankChannel, tuned to a level and an offset, weights the bins around its
 * centre, transforms them back at a smaller size, drops the overlap and turns the result by the
 * residual frequency. The order per block is append, forward, process, then nextBlock and
 * shiftOverlap, and the rotator phase in the channel's tap carries over between blocks. The tests
 * compare this path with numpy, with a plain recomputation and with a pure tone, then cover
 * tuning, table contents, refusals and moves.
 */
#include "sdrdsp/chan/BankChannel.h"

#include "BankHarness.h"
#include "sdrdsp/chan/FilterBank.h"
#include "sdrdsp/chan/MixedRadixFft.h"
#include "sdrdsp/chan/PffftPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

namespace sdrdsp_chan {
namespace {

// The transform size N is decimation times binsPerSlot, and level 0 runs at inRateHz / decimation:
// {2.0e6, 20, 1024} gives N = 20480, a 100 kHz channel and bins of 97.65625 Hz. Each further level
// halves the size and the rate.
struct BankShape {
    double inRateHz;
    std::int64_t decimation;
    int binsPerSlot;
};

FilterBank makeBank(const BankShape& shape) {
    FilterBank bank;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed configure is reported and the test goes on.
    EXPECT_TRUE(bank.configure(shape.decimation, shape.binsPerSlot, shape.inRateHz));
    return bank;
}

// ---------------------------------------------------------------------------
// Against the numpy reference.

struct ReferenceCase {
    std::string name;
    BankShape shape;
    int level;
    double offsetHz;
    bool pffft;
    bool aliases;  // expected: only banks with N ≥ 2·M_L fold the transition band
};

struct Outcome {
    std::vector<float> input;
    std::vector<float> output;
    test::ReferenceChannel reference;
    std::size_t skip = 0;  // the first block starts from silence, the periodic reference does not
};

// Runs the channel for one case and fills in the description the reference needs. The reference
// itself is computed later, for all cases in one call, so the input must be kept in the outcome.
Outcome runCase(const ReferenceCase& c) {
    SCOPED_TRACE(c.name);
    Outcome o;
    FilterBank bank = makeBank(c.shape);
    BankChannel channel;
    channel.setUsePffft(c.pffft);
    EXPECT_EQ(channel.retune(bank, c.level, c.offsetHz), BankChannel::kRebuilt);
    EXPECT_EQ(channel.tap().usesPffft(), c.pffft);
    EXPECT_EQ(!channel.tap().aliases().empty(), c.aliases);

    // A quarter of every inverse transform is overlap, so 1024 bins give 768 samples per block.
    // Sizes here count complex samples; the vectors hold two floats for each.
    const int perBlock = channel.size() - channel.size() / 4;
    const std::size_t blocks = 3;
    o.input = test::noise(blocks * static_cast<std::size_t>(bank.hop()), 11);
    o.output = test::runBlocks(bank, channel, o.input);
    EXPECT_EQ(o.output.size(), blocks * static_cast<std::size_t>(perBlock) * 2);
    o.skip = static_cast<std::size_t>(perBlock);
    o.reference.inRateHz = bank.inRate();
    o.reference.offsetHz = c.offsetHz;
    // The overall rate reduction at this level: 20480 / 1024 = 20 at level 0 and 20480 / 128 = 160
    // at level 3. The max avoids a division by zero when the retune above failed and left the size
    // at 0.
    o.reference.decimation = bank.fftSize() / std::max(channel.size(), 1);
    o.reference.taps = bank.prototypes()[static_cast<std::size_t>(c.level)];
    // The prototype's taps are spaced at twice the channel's output rate, which any evaluation of
    // its response has to use.
    o.reference.tapRateHz = 2.0 * channel.tunedRate();
    o.reference.limitHz = channel.tunedRate();
    o.reference.centreBin = channel.tap().centreBin();
    return o;
}

TEST(BankChannel, MatchesNumpyFilterShiftDecimate) {
    const BankShape wide{2.0e6, 20, 1024};      // N 20480, levels 1024 … 128 bins
    const BankShape small{2.0e6, 20, 128};      // N 2560
    const BankShape whole{1.0e6, 1, 1024};      // N = M: level 0 without folding
    const BankShape deep{1.0e6, 2, 32768};      // N 65536, all nine levels
    std::vector<ReferenceCase> cases;
    for (bool pffft : {true, false}) {
        const std::string path = pffft ? " pffft" : " mixed";
        for (int level = 0; level < 4; ++level) {
            // Centre bins 1264 … 1267: every quarter turn of the block phase.
            cases.push_back({"wide level " + std::to_string(level) + path, wide, level, 123456.7 + 100.0 * level, pffft,
                             true});
        }
        // -300000 Hz is exactly -384 bins of 781.25 Hz, so this case runs without a residual
        // rotation.
        cases.push_back({"small whole-bin offset" + path, small, 0, -300000.0, pffft, true});
        // 950 kHz plus half of the 100 kHz channel reaches 1 MHz, half the input rate, so the
        // channel's upper edge touches the end of the spectrum.
        cases.push_back({"small band edge" + path, small, 0, 950000.0, pffft, true});
        cases.push_back({"whole level 0" + path, whole, 0, 0.0, pffft, false});
        cases.push_back({"whole level 2" + path, whole, 2, 0.0, pffft, true});
        for (int level = 0; level < 9; ++level) {
            cases.push_back({"deep level " + std::to_string(level) + path, deep, level, -77777.7, pffft, true});
        }
    }
    std::vector<Outcome> outcomes;
    std::vector<test::ReferenceChannel> refs;
    std::vector<const std::vector<float>*> inputs;
    for (const auto& c : cases) {
        outcomes.push_back(runCase(c));
    }
    // The pointers are taken in a second pass because push_back can move the outcomes while the
    // vector grows, which would leave earlier addresses dangling.
    for (const auto& o : outcomes) {
        refs.push_back(o.reference);
        inputs.push_back(&o.input);
    }
    const auto expected = test::reference(refs, inputs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double passband = test::passbandAgreementDb(outcomes[i].output, expected[i], outcomes[i].skip, 0.4);
        EXPECT_GE(passband, 60.0) << cases[i].name;
        // With the transition band folded back the whole channel agrees,
        // not only its passband.
        const double whole = test::agreementDb(outcomes[i].output, expected[i], outcomes[i].skip);
        if (cases[i].aliases) {
            EXPECT_GE(whole, 90.0) << cases[i].name;
        }
    }
}

// ---------------------------------------------------------------------------
// A tone in the passband leaves with the prototype's response, at its offset
// from the channel's centre.

std::complex<double> prototypeResponse(const std::vector<float>& h, double hz, double rateHz) {
    std::complex<double> sum;
    for (std::size_t j = 0; j < h.size(); ++j) {
        // The Fourier sum of the taps at a single frequency. rateHz has to be the rate of the
        // taps, not of the channel's output; at 0 Hz the result is the plain sum of the taps.
        sum += static_cast<double>(h[j]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(j) / rateHz);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// The block path as it is defined, step by step: bins gathered in canonical
// order and weighted with the block's correction, PFFFT's ordered inverse
// (or the mixed-radix one), then the residual rotator run sample by sample.
// However the channel arranges that work, its samples must be these, bit
// for bit: sessions' codecs see every difference.
std::vector<float> referenceBlock(const FilterBank& bank, const BankTap& tap, std::int64_t blockIndex, double& phase,
                                  double outRateHz) {
    const std::int32_t m = tap.size();
    const std::int64_t n = bank.fftSize();
    // The remainder keeps the sign of a negative centre bin, so N is added to bring it into 0 … N
    // - 1.
    std::int64_t c = tap.centreBin() % n;
    if (c < 0) c += n;
    // A block starts blockIndex hops into the stream, and the centre bin's phase there must be
    // undone for blocks to join. Working modulo N in integers keeps the angle exact however long
    // the stream runs. With N = 10240, a hop of 7680, centre 401 and block 1, q is 7680, three
    // quarters of a turn.
    const std::int64_t q = (c * (((blockIndex % n) * tap.hop()) % n)) % n;
    const double theta = -2.0 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(n);
    const auto rotRe = static_cast<float>(std::cos(theta));
    const auto rotIm = static_cast<float>(std::sin(theta));
    std::vector<float> bins(2 * static_cast<std::size_t>(m));
    const float* spectrum = bank.spectrum();
    // The weight is turned first and then multiplied with the bin, all in float. Another grouping
    // is equal in algebra but rounds differently, which would break the bitwise comparison.
    const auto weighted = [&](float xr, float xi, float wr0, float wi0, float& outR, float& outI) {
        const float wr = wr0 * rotRe - wi0 * rotIm;
        const float wi = wr0 * rotIm + wi0 * rotRe;
        outR = xr * wr - xi * wi;
        outI = xr * wi + xi * wr;
    };
    for (std::int32_t i = 0; i < m; ++i) {
        const TapBin& t = tap.bins()[static_cast<std::size_t>(i)];
        // Real and imaginary parts have their own indices, since the spectrum is stored in groups
        // of four bins rather than as interleaved pairs.
        weighted(spectrum[t.source.real], spectrum[t.source.imag], t.weightRe, t.weightIm, bins[2 * i], bins[2 * i + 1]);
    }
    // Folded bins are added after the direct bins are in place, in table order. Float addition
    // depends on order, so this belongs to the definition as well.
    for (const AliasEntry& a : tap.aliases()) {
        float r = 0.0f, im = 0.0f;
        weighted(spectrum[a.source.real], spectrum[a.source.imag], a.weightRe, a.weightIm, r, im);
        bins[2 * a.target] += r;
        bins[2 * a.target + 1] += im;
    }
    std::vector<float> time(2 * static_cast<std::size_t>(m));
    if (tap.usesPffft()) {
        // The data passes through the plan's own buffers, since PFFFT needs aligned memory and a
        // std::vector<float> does not promise enough alignment for it.
        PffftPlan plan;
        EXPECT_TRUE(plan.create(m));
        std::copy(bins.begin(), bins.end(), plan.in());
        plan.backwardOrdered();
        std::copy(plan.out(), plan.out() + 2 * m, time.begin());
    } else {
        MixedRadixFft inverse;
        inverse.plan(m, true);
        std::vector<float> scratch(time.size());
        inverse.execute(bins.data(), time.data(), scratch.data());
    }
    // The first quarter of the inverse holds samples spoiled by circular wrap-around, as usual
    // with overlap-save. For 128 bins, 32 are dropped and 96 kept.
    const std::int32_t skip = m / 4;
    const std::int32_t count = m - skip;
    std::vector<float> out(2 * static_cast<std::size_t>(count));
    const float* src = time.data() + 2 * skip;
    // Exactly on the bin grid there is nothing to rotate: the samples are copied as they are and
    // the phase stays untouched.
    if (tap.residualHz() == 0.0) {
        std::copy(src, src + 2 * count, out.begin());
        return out;
    }
    // Turns per output sample. An offset of 1234567 Hz on bins of 976.5625 Hz has centre 1264 and
    // residual 192 Hz; at 125 kHz that is 0.001536 turns per sample, or 0.147456 per block of 96.
    const double step = tap.residualHz() / outRateHz;
    // The rotator starts afresh from the stored phase in each block, so the rounding of the
    // sample-by-sample recurrence does not build up from block to block.
    double re = std::cos(-2.0 * std::numbers::pi * phase);
    double im = std::sin(-2.0 * std::numbers::pi * phase);
    const double stepRe = std::cos(-2.0 * std::numbers::pi * step);
    const double stepIm = std::sin(-2.0 * std::numbers::pi * step);
    for (std::int32_t k = 0; k < count; ++k) {
        // The recurrence runs in double and is rounded to float just for the product with the
        // sample.
        const auto rr = static_cast<float>(re);
        const auto ri = static_cast<float>(im);
        out[2 * k] = src[2 * k] * rr - src[2 * k + 1] * ri;
        out[2 * k + 1] = src[2 * k] * ri + src[2 * k + 1] * rr;
        // The new real part waits in nr because the imaginary update still needs the old one.
        const double nr = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nr;
    }
    // Whole turns are dropped so the phase keeps its precision. At 0.147456 turns per block, the
    // seventh block passes one turn and leaves about 0.032192. fmod keeps the sign, so a negative
    // residual gives phases between -1 and 0.
    phase = std::fmod(count * step + phase, 1.0);
    return out;
}

TEST(BankChannel, BlocksGiveTheStepByStepSamples) {
    struct Case {
        const char* name;
        BankShape shape;
        int level;
        double offsetHz;
        bool pffft;
    };
    const Case cases[] = {
        {"off the grid, own PFFFT inverse", {10e6, 80, 128}, 0, 1'234'567.0, true},
        {"off the grid, mixed-radix inverse", {10e6, 80, 128}, 0, -2'345'678.9, false},
        {"on the grid", {10e6, 80, 128}, 0, 10e6 / 10240 * 300, true},
        {"a lower level, folded bins", {2e6, 20, 1024}, 2, -123'456.0, true},
        {"the lowest level", {2e6, 20, 1024}, 3, 77'777.0, true},
        // The bins are read four at a time: a centre on each lane of the
        // spectrum's four-bin groups, and one whose bins wrap past bin 0.
        {"centre on lane 0", {10e6, 80, 128}, 0, 10e6 / 10240 * 400 + 123.0, true},
        {"centre on lane 1", {10e6, 80, 128}, 0, 10e6 / 10240 * 401 + 123.0, true},
        {"centre on lane 2", {10e6, 80, 128}, 0, 10e6 / 10240 * 402 - 123.0, true},
        {"centre on lane 3", {10e6, 80, 128}, 0, 10e6 / 10240 * 403 - 123.0, false},
        {"bins wrapping past bin 0", {10e6, 80, 128}, 0, 10e6 / 10240 * 5 + 50.0, true},
    };
    for (const Case& c : cases) {
        FilterBank bank = makeBank(c.shape);
        BankChannel channel;
        channel.setUsePffft(c.pffft);
        ASSERT_EQ(channel.retune(bank, c.level, c.offsetHz), BankChannel::kRebuilt) << c.name;
        const std::vector<float> x = test::noise(static_cast<std::size_t>(bank.hop()) * 7, 3);
        // The recomputation carries its own phase from block to block, so an error in the
        // channel's carried phase shows up in later blocks and in the final check.
        double phase = 0.0;
        std::vector<float> got(2 * static_cast<std::size_t>(channel.size()));
        for (int b = 0; b < 7; ++b) {
            // The input is interleaved, hence twice the hop per block. append must take the whole
            // hop, or the spectrum would not belong to a full block.
            ASSERT_EQ(bank.append(x.data() + 2 * static_cast<std::size_t>(b) * bank.hop(), bank.hop()), bank.hop());
            bank.forward();
            // Both paths must read the same spectrum and block index, so they run between forward
            // and nextBlock.
            const std::vector<float> want = referenceBlock(bank, channel.tap(), bank.blockIndex(), phase, channel.tunedRate());
            const int count = channel.process(bank, bank.blockIndex(), got.data());
            ASSERT_EQ(static_cast<std::size_t>(2 * count), want.size()) << c.name;
            for (int k = 0; k < 2 * count; ++k) {
                // memcmp compares the bits, so 0.0 and -0.0 count as different, which a comparison
                // with == would let pass.
                ASSERT_EQ(std::memcmp(&got[static_cast<std::size_t>(k)], &want[static_cast<std::size_t>(k)], sizeof(float)), 0)
                    << c.name << ", block " << b << ", value " << k;
            }
            bank.nextBlock();
            bank.shiftOverlap();
        }
        EXPECT_EQ(channel.tap().phase(), phase) << c.name;
    }
}

TEST(BankChannel, PassbandToneLeavesWithPrototypeResponse) {
    struct Case {
        int level;
        double offsetHz;
        double toneFromCentreHz;  // as a fraction of the output rate
        bool pffft;
    };
    const Case cases[] = {
        {0, 250000.0, 0.0, true},  {0, 250000.0, 0.37, false}, {1, -431000.3, -0.3, true},
        {2, 12345.0, 0.11, false}, {3, 0.0, -0.38, true},      {3, 600000.0, 0.2, false},
    };
    for (const Case& c : cases) {
        FilterBank bank = makeBank({2.0e6, 20, 1024});
        BankChannel channel;
        channel.setUsePffft(c.pffft);
        ASSERT_EQ(channel.retune(bank, c.level, c.offsetHz), BankChannel::kRebuilt);
        const double outRate = channel.tunedRate();
        // The table gives the tone's distance from the centre as a fraction of the output rate;
        // here it becomes hertz.
        const double toneHz = c.toneFromCentreHz * outRate;
        const auto x = test::tone(6 * static_cast<std::size_t>(bank.hop()), c.offsetHz + toneHz, bank.inRate(), 0.5);
        const auto out = test::runBlocks(bank, channel, x);
        const double expected =
            0.5 * std::abs(prototypeResponse(bank.prototypes()[static_cast<std::size_t>(c.level)], toneHz, 2.0 * outRate));
        // Skips more than the first block, for instance 1024 samples against 768 at level 0, so
        // the start from silence is not measured.
        const std::size_t start = static_cast<std::size_t>(channel.size());
        const double turn = 2.0 * std::numbers::pi * toneHz / outRate;
        // Neighbouring samples are compared across block borders too, so a phase jump where two
        // blocks join would fail here.
        for (std::size_t n = start; n + 1 < out.size() / 2; ++n) {
            const std::complex<float> a(out[2 * n], out[2 * n + 1]);
            const std::complex<float> b(out[2 * n + 2], out[2 * n + 3]);
            ASSERT_NEAR(std::abs(a), expected, 1e-4) << "level " << c.level << " sample " << n;
            // The tone turns by its offset from the centre per output sample.
            ASSERT_NEAR(std::arg(b * std::conj(a)), std::remainder(turn, 2.0 * std::numbers::pi), 1e-3)
                << "level " << c.level << " sample " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Tuning.

// Each block takes N − N/4 new samples and every channel yields M_L − M_L/4,
// so S / 2^L samples per second of input.
TEST(BankChannel, WorkedSizesPerBlock) {
    // At level 3, 1024 bins shrink to 128 and yield 96 samples per 15360 input samples: 96 · 2.0e6
    // / 15360 = 12500 per second.
    struct Case {
        BankShape shape;
        int level;
        int hop;
        int samples;
        double rateHz;
    };
    const Case cases[] = {
        {{2.0e6, 20, 128}, 0, 1920, 96, 100000.0},  {{2.0e6, 20, 1024}, 0, 15360, 768, 100000.0},
        {{2.0e6, 20, 1024}, 1, 15360, 384, 50000.0}, {{2.0e6, 20, 1024}, 2, 15360, 192, 25000.0},
        {{2.0e6, 20, 1024}, 3, 15360, 96, 12500.0},
    };
    for (const Case& c : cases) {
        FilterBank bank = makeBank(c.shape);
        BankChannel channel;
        ASSERT_EQ(channel.retune(bank, c.level, -20000.0), BankChannel::kRebuilt);
        EXPECT_EQ(bank.hop(), c.hop);
        EXPECT_EQ(channel.tunedRate(), c.rateHz);
        // The delay, expected to be 16, is the same for every size and level in the table.
        EXPECT_EQ(channel.delay(), 16);
        std::vector<float> out(2 * static_cast<std::size_t>(channel.size()));
        bank.forward();
        EXPECT_EQ(channel.process(bank, 0, out.data()), c.samples) << "level " << c.level;
        EXPECT_DOUBLE_EQ(c.samples * bank.inRate() / bank.hop(), c.rateHz);
    }
}

// The limit is half the input rate less half the channel: 1 MHz - 50 kHz = 950 kHz, with the limit
// itself included. NaN has to be refused too, although every ordered comparison with it is false.
TEST(BankChannel, RetuneAcceptsOffsetsUpToTheBandEdge) {
    FilterBank bank = makeBank({2.0e6, 20, 128});  // S 100 kHz
    struct Case {
        double offsetHz;
        int result;
    };
    const Case cases[] = {
        {950000.0, BankChannel::kRebuilt},  {-950000.0, BankChannel::kRebuilt},
        {950000.01, BankChannel::kRefused}, {-1.0e6, BankChannel::kRefused},
        {std::numeric_limits<double>::quiet_NaN(), BankChannel::kRefused},
        {std::numeric_limits<double>::infinity(), BankChannel::kRefused},
    };
    for (const Case& c : cases) {
        BankChannel channel;
        // Starting from a valid tuning makes it visible whether a refused retune changed anything.
        ASSERT_EQ(channel.retune(bank, 0, 100000.0), BankChannel::kRebuilt);
        EXPECT_EQ(channel.retune(bank, 0, c.offsetHz), c.result) << c.offsetHz;
        if (c.result == BankChannel::kRefused) {
            // A refusal at the range check leaves the channel as it was.
            EXPECT_EQ(channel.tunedOffset(), 100000.0);
            EXPECT_EQ(channel.size(), 128);
        }
    }
}

// Retuning to the present offset must not restart the rotator, as that would put a phase step into
// the output. 1000 Hz is bin 1 plus 218.75 Hz, so one block of 96 samples at 100 kHz moves the
// phase by 0.21 turns, enough to tell a kept phase from a reset one.
TEST(BankChannel, SameTuningKeepsTheRotatorRunning) {
    FilterBank bank = makeBank({2.0e6, 20, 128});
    BankChannel channel;
    ASSERT_EQ(channel.retune(bank, 0, 1000.0), BankChannel::kRebuilt);
    std::vector<float> out(2 * 128);
    bank.forward();
    ASSERT_EQ(channel.process(bank, 0, out.data()), 96);
    const double phase = channel.tap().phase();
    EXPECT_NE(phase, 0.0);
    EXPECT_EQ(channel.retune(bank, 0, 1000.0), BankChannel::kUnchanged);
    EXPECT_EQ(channel.tap().phase(), phase);
    EXPECT_EQ(channel.retune(bank, 0, 2000.0), BankChannel::kRebuilt);
    EXPECT_EQ(channel.tap().phase(), 0.0);
    // After invalidate even the same offset must rebuild, and the rebuild puts the channel back in
    // band.
    channel.invalidate();
    EXPECT_FALSE(channel.inBand());
    EXPECT_EQ(channel.retune(bank, 0, 2000.0), BankChannel::kRebuilt);
    EXPECT_TRUE(channel.inBand());
}

// A retune keeps the inverse's set-ups when the size stays: the channel it
// makes gives, sample for sample, what a channel built there afresh gives,
// on either inverse and after a move to another size and back.
TEST(BankChannel, ARetunedChannelIsAFreshOneThere) {
    for (bool pffft : {true, false}) {
        SCOPED_TRACE(pffft ? "pffft" : "mixed radix");
        FilterBank bank = makeBank({2.0e6, 20, 1024});
        BankChannel moved;
        moved.setUsePffft(pffft);
        ASSERT_EQ(moved.retune(bank, 1, -5000.0), BankChannel::kRebuilt);
        (void)test::runBlocks(bank, moved, test::noise(3 * static_cast<std::size_t>(bank.hop()), 3));
        struct Step {
            int level;
            double offsetHz;
        };
        // The steps cover a retune at the same size (512 bins), a change to 1024 and the return to
        // 512.
        for (const Step step : {Step{1, 12345.6}, Step{0, 12345.6}, Step{1, -777.0}}) {
            ASSERT_EQ(moved.retune(bank, step.level, step.offsetHz), BankChannel::kRebuilt);
            FilterBank freshBank = makeBank({2.0e6, 20, 1024});
            BankChannel fresh;
            fresh.setUsePffft(pffft);
            ASSERT_EQ(fresh.retune(freshBank, step.level, step.offsetHz), BankChannel::kRebuilt);
            // Both channels run on new banks, so they see the same history and block indices. The
            // tables were made on another bank, which works because its shape is the same.
            FilterBank movedBank = makeBank({2.0e6, 20, 1024});
            const std::vector<float> x = test::noise(3 * static_cast<std::size_t>(bank.hop()), 5);
            const std::vector<float> a = test::runBlocks(movedBank, moved, x);
            const std::vector<float> b = test::runBlocks(freshBank, fresh, x);
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << step.offsetHz;
        }
    }
}

TEST(BankChannel, ResidualAndCentreBin) {
    FilterBank bank = makeBank({2.0e6, 20, 128});  // bins of 781.25 Hz
    struct Case {
        double offsetHz;
        int centreBin;
        double residualHz;
    };
    // The centre is the nearest bin and the residual is what remains, with its sign. In the last
    // case -2743.75 Hz is -3.512 bins, so the centre is -4 at -3125 Hz and the residual is +381.25
    // Hz.
    const Case cases[] = {{-300000.0, -384, 0.0}, {781.25 * 10 + 100.0, 10, 100.0}, {-781.25 * 3 - 400.0, -4, 381.25}};
    for (const Case& c : cases) {
        BankChannel channel;
        ASSERT_EQ(channel.retune(bank, 0, c.offsetHz), BankChannel::kRebuilt);
        EXPECT_EQ(channel.tap().centreBin(), c.centreBin) << c.offsetHz;
        EXPECT_DOUBLE_EQ(channel.tap().residualHz(), c.residualHz) << c.offsetHz;
    }
}

TEST(BankChannel, AliasEntriesOnlyAboveTheFloor) {
    FilterBank folded = makeBank({2.0e6, 20, 1024});
    FilterBank whole = makeBank({1.0e6, 1, 128});
    BankChannel a;
    ASSERT_EQ(a.retune(folded, 1, 4321.0), BankChannel::kRebuilt);
    ASSERT_FALSE(a.tap().aliases().empty());
    EXPECT_LT(a.tap().aliases().size(), static_cast<std::size_t>(a.size()));
    for (const auto& e : a.tap().aliases()) {
        // The weights include a factor 1/N, so multiplying by N recovers the response that the
        // floor of 1e-5 applies to. The 0.999 leaves room for rounding to float.
        EXPECT_GE(std::hypot(e.weightRe, e.weightIm) * folded.fftSize(), 1e-5 * 0.999);
        // Targets index the channel's own bins; a value outside them would make the folding write
        // past its buffer.
        EXPECT_GE(e.target, 0);
        EXPECT_LT(e.target, a.size());
    }
    BankChannel b;
    ASSERT_EQ(b.retune(whole, 0, 0.0), BankChannel::kRebuilt);
    EXPECT_TRUE(b.tap().aliases().empty());
}

// The weights and alias entries are the prototype's response summed alone,
// in double, by a rotator advanced one complex product per tap: the same
// floats however the sums are batched.
TEST(BankChannel, WeightsAreTheLoneRotatorSums) {
    // The order of the operations matters here: sum first, then advance the rotator, all in
    // double. A fresh sine and cosine per tap would round differently and fail the exact
    // comparisons.
    const auto lone = [](const std::vector<float>& taps, double hz, double rateHz) {
        const double angle = -2.0 * std::numbers::pi * hz / rateHz;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        std::complex<double> rot(1.0, 0.0), sum(0.0, 0.0);
        for (float h : taps) {
            sum += static_cast<double>(h) * rot;
            rot *= step;
        }
        return sum;
    };
    struct Case {
        BankShape shape;
        int level;
        double offsetHz;
    };
    const Case cases[] = {{{2.0e6, 20, 1024}, 1, 4321.0}, {{10.0e6, 100, 256}, 0, -1234567.8}, {{1.0e6, 1, 128}, 0, 0.0}};
    for (const Case& c : cases) {
        FilterBank bank = makeBank(c.shape);
        BankChannel channel;
        ASSERT_EQ(channel.retune(bank, c.level, c.offsetHz), BankChannel::kRebuilt);
        const BankTap& tap = channel.tap();
        const std::vector<float>& taps = bank.prototypes()[static_cast<std::size_t>(c.level)];
        const double binHz = bank.inRate() / bank.fftSize();
        const double rateHz = 2.0 * channel.tunedRate();
        const double n = bank.fftSize();
        for (std::int32_t i = 0; i < tap.size(); ++i) {
            // Subtracting the residual centres the prototype on the tuned offset instead of on the
            // nearest bin. The division by N puts the scale of the transforms into the weights, so
            // the block path applies no other.
            const std::complex<double> w = lone(taps, tap.binOffset(i) * binHz - tap.residualHz(), rateHz) / n;
            const TapBin& bin = tap.bins()[static_cast<std::size_t>(i)];
            ASSERT_EQ(bin.weightRe, static_cast<float>(w.real())) << c.offsetHz << " bin " << i;
            ASSERT_EQ(bin.weightIm, static_cast<float>(w.imag())) << c.offsetHz << " bin " << i;
        }
        for (const AliasEntry& e : tap.aliases()) {
            // An alias lies one channel width from the bin it folds onto. With 512 bins, target
            // 200 stands for offset +200 and receives offset -312, while target 300 stands for
            // -212 and receives +300.
            const std::int32_t folded = e.target < tap.size() / 2 ? e.target - tap.size() : e.target;
            const std::complex<double> w = lone(taps, folded * binHz - tap.residualHz(), rateHz);
            ASSERT_EQ(e.weightRe, static_cast<float>(w.real() / n)) << c.offsetHz << " alias " << e.target;
            ASSERT_EQ(e.weightIm, static_cast<float>(w.imag() / n)) << c.offsetHz << " alias " << e.target;
        }
    }
}

// A bank that was not configured, and levels the bank does not have, must leave the channel empty.
// Processing then returns 0 and leaves the output buffer alone, which the preset 5.0 shows.
TEST(BankChannel, BuildRefusals) {
    FilterBank never;
    BankChannel channel;
    EXPECT_FALSE(channel.build(never, 0, 0.0));
    EXPECT_EQ(channel.size(), 0);
    std::vector<float> out(8, 5.0f);
    EXPECT_EQ(channel.process(never, 0, out.data()), 0);
    EXPECT_EQ(out[0], 5.0f);

    FilterBank bank = makeBank({2.0e6, 20, 128});
    EXPECT_FALSE(channel.build(bank, 1, 0.0));  // only level 0
    EXPECT_FALSE(channel.build(bank, -1, 0.0));
    EXPECT_EQ(channel.retune(bank, 1, 0.0), BankChannel::kRefused);
    EXPECT_EQ(channel.size(), 0);
}

// ---------------------------------------------------------------------------
// Cases that came from faults found.

// Tables index the spectrum of the bank they were built on. A channel moved to
// a bank of another size at the same slot rate and offset used to count as
// unchanged and read past the end of the smaller spectrum.
TEST(BankChannel, BankOfAnotherSizeIsNeverUnchanged) {
    FilterBank big = makeBank({2.0e6, 20, 1024});   // N 20480
    FilterBank small = makeBank({2.0e6, 20, 128});  // N 2560, same slot rate
    BankChannel channel;
    ASSERT_EQ(channel.retune(big, 0, 5000.0), BankChannel::kRebuilt);
    // The preset 7.0 reveals any write by the refused process call. The buffer is sized for the
    // larger channel.
    std::vector<float> out(2 * 1024, 7.0f);
    small.forward();
    EXPECT_EQ(channel.process(small, 0, out.data()), 0);
    EXPECT_EQ(out[0], 7.0f);
    // Level, offset and slot rate are all the same as before, so the bank's size alone must force
    // the rebuild.
    EXPECT_EQ(channel.retune(small, 0, 5000.0), BankChannel::kRebuilt);
    EXPECT_EQ(channel.size(), 128);
    EXPECT_EQ(channel.process(small, 0, out.data()), 96);
}

// A move has to empty its source: size 0, not valid, no PFFFT in use. Processing with it then
// yields nothing, while the new owner gives its full 96 samples.
TEST(BankChannel, MovedFromChannelHoldsNothing) {
    FilterBank bank = makeBank({2.0e6, 20, 128});
    BankChannel a;
    ASSERT_EQ(a.retune(bank, 0, 1000.0), BankChannel::kRebuilt);
    BankChannel b(std::move(a));
    EXPECT_EQ(b.size(), 128);
    EXPECT_TRUE(b.valid());
    EXPECT_EQ(a.size(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(a.valid());
    EXPECT_FALSE(a.tap().usesPffft());
    std::vector<float> out(256);
    bank.forward();
    EXPECT_EQ(a.process(bank, 0, out.data()), 0);
    EXPECT_EQ(b.process(bank, 0, out.data()), 96);
}

}  // namespace
}  // namespace sdrdsp_chan
