/*
 * Checks the channeliser on small blocks whose sizes, indices and powers can be worked out by
 * hand, then checks one whole channel against numpy. A Channelizer gathers samples into blocks of
 * N, a quarter of which overlap the block before, and hands each transformed block to a callback.
 * There a Channel, configured beforehand from the same Channelizer, cuts its M bins out of the
 * block and writes output samples. Sizes, bin counts and refusals are tested first, because the
 * later tests rely on N and M taking these exact values.
 */
#include "sdrdsp/chan/Channelizer.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace sdrdsp_chan {
namespace {

using cf = std::complex<float>;

TEST(Channelizer, SizeChoice) {
    const double out48k = 48000.0;
    // c = 1000, and 1000 is a smooth multiple of 4 giving 24 bins.
    EXPECT_EQ(chooseChannelizerSize(&out48k, 1, 2000000.0, 2000.0), 1000u);
    // No rates: the first smooth multiple of 4 from c up.
    EXPECT_EQ(chooseChannelizerSize(nullptr, 0, 2000000.0, 2000.0 * 1000.0 / 1004.0), 1024u);
    // A rate of zero is answered with size 0, the same value that reports that no size fits.
    EXPECT_EQ(chooseChannelizerSize(&out48k, 1, 0.0, 2000.0), 0u);
    EXPECT_EQ(chooseChannelizerSize(&out48k, 1, 2000000.0, 1.0), 0u);  // c above 1048576
    // An output rate no size up to the limit serves.
    const double odd = 48000.0 * 7.0 / 6.0;
    // Whole bins need 56000·N / 1000003 to be an integer. 1000003 is prime and does not divide
    // 56000, so N would have to be a multiple of it, and such an N is not 2/3/5-smooth.
    EXPECT_EQ(chooseChannelizerSize(&odd, 1, 1000003.0, 2000.0), 0u);
}

TEST(Channelizer, ConfigureAndBinCounts) {
    Channelizer cz;
    struct SizeCase {
        int n;
        double rate;
        bool ok;
    };
    // 18 is not a multiple of 4 and 28 = 4·7 is not smooth. 12 passes both of those rules and is
    // still refused, while 1000 is accepted although it is not a multiple of 16.
    const SizeCase sizes[] = {{16, 1.0, true}, {12, 1.0, false}, {18, 1.0, false}, {28, 1.0, false},
                              {1000, 0.0, false}, {1000, -5.0, false}, {1000, 2e6, true}};
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(cz.configure(c.n, c.rate), c.ok) << c.n;
        // The same object is reused, so 12 after 16 also shows that a refusal clears the size set
        // by an earlier success.
        EXPECT_EQ(cz.size, c.ok ? c.n : 0) << c.n;
    }
    ASSERT_TRUE(cz.configure(1000, 2000000.0));
    struct BinCase {
        double outRate;
        int bins;
    };
    // A bin is 2000000 / 1000 = 2000 Hz wide, so the count is outRate / 2000. The rate that is off
    // by 5e-7 gives 24.000012 bins and still counts as 24.
    const BinCase bins[] = {
        {48000.0, 24},
        {2000000.0, 1000},        // M = N: the whole band
        {2008000.0, 0},           // N + 4
        {7000.0, 0},              // 3.5 bins
        {8000.0, 4},
        {12000.0, 0},             // 6: not a multiple of 4
        {56000.0, 0},             // 28 = 4·7: not smooth
        {48000.0 * (1 + 5e-7), 24},  // within 1e-6 of an integer
        {0.0, 0},
    };
    for (const BinCase& c : bins) {
        EXPECT_EQ(cz.binsFor(c.outRate), c.bins) << c.outRate;
    }
}

TEST(Channelizer, ChannelRefusalsInOrder) {
    Channelizer unconfigured;
    Channelizer cz;
    ASSERT_TRUE(cz.configure(1000, 2000000.0));
    struct Case {
        const Channelizer* cz;
        ChannelConfig cfg;
        const char* error;  // null: accepted
    };
    // The fields are centre, output rate, pass edge, stop edge and attenuation, and zeros for the
    // last three are accepted. The checks run in the order of the messages: set-up, bin count,
    // filter edges, band. The close pairs bracket the rounding slack: the stop edge may exceed
    // 24000 Hz by 1e-10 but not by 1e-8, and a centre of 976000 Hz, whose channel ends exactly at
    // 1 MHz, may move out by 1e-6 but not by 2e-6. NaN must fail the band check, so a comparison
    // that lets it through would break the last case.
    const Case cases[] = {
        // Several faults at once report the first.
        {&unconfigured, {5e6, 7000.0, 1.0, 0.5, 0.0}, "channeliser not initialised"},
        {&cz, {5e6, 7000.0, 1.0, 0.5, 0.0}, "output rate is not an integer, multiple-of-4, 2/3/5-smooth number of bins"},
        {&cz, {5e6, 48000.0, 30000.0, 20000.0, 0.0}, "need passHz < stopHz <= outRate / 2"},
        {&cz, {0.0, 48000.0, 0.0, 24000.0 + 1e-8, 0.0}, "need passHz < stopHz <= outRate / 2"},
        {&cz, {0.0, 48000.0, 0.0, 24000.0 + 1e-10, 0.0}, nullptr},
        {&cz, {976000.0 + 2e-6, 48000.0, 0.0, 0.0, 0.0}, "channel extends past the input band"},
        {&cz, {976000.0 + 1e-6, 48000.0, 0.0, 0.0, 0.0}, nullptr},
        {&cz, {-976000.0, 48000.0, 0.0, 0.0, 0.0}, nullptr},
        {&cz, {std::nan(""), 48000.0, 0.0, 0.0, 0.0}, "channel extends past the input band"},
    };
    for (const Case& c : cases) {
        Channelizer::Channel ch;
        std::string error;
        const bool ok = ch.configure(*c.cz, c.cfg, &error);
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(ch.size, 0);
        }
    }
    // Without a string the refusal is still reported.
    Channelizer::Channel ch;
    EXPECT_FALSE(ch.configure(unconfigured, {0.0, 48000.0, 0.0, 0.0, 0.0}, nullptr));
    // A refused reconfiguration leaves the channel unusable.
    ASSERT_TRUE(ch.configure(cz, {0.0, 48000.0, 0.0, 0.0, 0.0}, nullptr));
    EXPECT_FALSE(ch.configure(cz, {0.0, 7000.0, 0.0, 0.0, 0.0}, nullptr));
    const std::vector<cf> bins(1000);
    // The 9s are sentinels: a channel whose configuration was refused must return 0 and leave the
    // caller's buffer untouched.
    std::vector<cf> out(24, cf(9.0f, 9.0f));
    EXPECT_EQ(ch.extract({bins.data(), 0, 1000}, out.data()), 0);
    EXPECT_EQ(out[0], cf(9.0f, 9.0f));
}

TEST(Channelizer, FilterLengthFollowsTheOverlap) {
    Channelizer cz;
    ASSERT_TRUE(cz.configure(1280, 1280000.0));
    struct Case {
        double outRate;
        double passHz, stopHz, attenuationDb;
        int taps;
        double designDb;
    };
    // The overlap of N/4 input samples becomes M/4 output samples, and a filter of T taps needs T
    // - 1 samples of history, so T may be at most M/4 + 1: 121 for M = 480, 33 for M = 128. When
    // the wanted length does not fit, the filter is shortened and the attenuation it can still
    // reach is reported instead of the requested one. With zero edges the transition is 0.1 of the
    // output rate wide, which is where 2π·0.1 comes from.
    const Case cases[] = {
        // T = ceil(62.05 / 1.4357) + 1 = 45 fits a limit of 121.
        {480000.0, 0.0, 0.0, 70.0, 45, 70.0},
        // M = 128: limit 33, design attenuation 2.285·32·2π·0.1 + 7.95.
        {128000.0, 0.0, 0.0, 70.0, 33, 2.285 * 32 * 2 * std::numbers::pi * 0.1 + 7.95},
        // M = 4: limit 2, one tap, attenuation floored at 21.
        {4000.0, 0.0, 0.0, 70.0, 1, 21.0},
    };
    for (const Case& c : cases) {
        Channelizer::Channel ch;
        ASSERT_TRUE(ch.configure(cz, {0.0, c.outRate, c.passHz, c.stopHz, c.attenuationDb}, nullptr));
        EXPECT_EQ(ch.taps, c.taps) << c.outRate;
        EXPECT_NEAR(ch.designAttenuationDb, c.designDb, 1e-9) << c.outRate;
    }
    EXPECT_NEAR(2.285 * 32 * 2 * std::numbers::pi * 0.1 + 7.95, 53.9, 0.05);
}

TEST(Channelizer, BlocksComeEveryThreeQuartersOfN) {
    Channelizer cz;
    ASSERT_TRUE(cz.configure(16, 16.0));
    std::vector<std::int64_t> seen;
    const Channelizer::BlockCallback cb = [&](const Channelizer::Block& b) { seen.push_back(b.index); };
    const std::vector<cf> x(64, cf(1.0f, 0.0f));
    // A block of 16 needs 12 new samples, so the 11th completes nothing and the 12th does. The
    // first block also comes after 12, because its overlap part needs no input.
    cz.feed(x.data(), 11, cb);
    EXPECT_TRUE(seen.empty());
    cz.feed(x.data(), 1, cb);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 0);
    cz.feed(x.data(), 11, cb);
    EXPECT_EQ(seen.size(), 1u);
    cz.feed(x.data(), 1, cb);
    EXPECT_EQ(seen.size(), 2u);
    // An empty callback still counts blocks.
    cz.feed(x.data(), 12, {});
    EXPECT_EQ(cz.blockIndex, 3);
}

// A refused block is neither transformed nor handed on, but the next block's
// overlap still holds its true last N/4 samples.
TEST(Channelizer, RefusedBlockKeepsItsOverlap) {
    const int n = 16;
    std::vector<cf> x(48);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = cf(static_cast<float>(k + 1), -static_cast<float>(k));
    }
    Channelizer all;
    Channelizer picky;
    ASSERT_TRUE(all.configure(n, 16.0));
    ASSERT_TRUE(picky.configure(n, 16.0));
    std::vector<cf> expected;
    // 24 samples make two blocks. Block 1 spans samples 8 to 23, of which 8 to 11 are overlap from
    // block 0, so its bins come out right only if that tail was kept. Each sample has a different
    // value, so a shifted or stale overlap would show.
    all.feed(x.data(), 24, [&](const Channelizer::Block& b) {
        if (b.index == 1) {
            expected.assign(b.bins, b.bins + n);
        }
    });
    std::vector<std::int64_t> seen;
    std::vector<cf> got;
    const Channelizer::BlockPredicate notFirst = [](std::int64_t index) { return index != 0; };
    picky.feedSelected(x.data(), 24, notFirst, [&](const Channelizer::Block& b) {
        seen.push_back(b.index);
        got.assign(b.bins, b.bins + n);
    });
    // The refused block still uses up index 0; the one handed on is numbered 1.
    ASSERT_EQ(seen, std::vector<std::int64_t>{1});
    ASSERT_EQ(got.size(), expected.size());
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(got[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]) << k;
    }
    // The int16 forms scale by 2^-15 and agree with each other.
    const std::vector<std::int16_t> iq = {16384, -16384, 32767, 0};
    const std::vector<std::int16_t> i = {16384, 32767};
    const std::vector<std::int16_t> q = {-16384, 0};
    Channelizer a;
    Channelizer b;
    ASSERT_TRUE(a.configure(n, 16.0));
    ASSERT_TRUE(b.configure(n, 16.0));
    std::vector<cf> binsA;
    std::vector<cf> binsB;
    // Six calls of two samples give the 12 that complete one block of 16, so each callback runs
    // once.
    for (int k = 0; k < 6; ++k) {
        a.feedInt16(iq.data(), 2, [&](const Channelizer::Block& blk) { binsA.assign(blk.bins, blk.bins + n); });
        b.feedSplitInt16(i.data(), q.data(), 2, [&](const Channelizer::Block& blk) { binsB.assign(blk.bins, blk.bins + n); });
    }
    // Without this size check, two callbacks that never ran would leave two empty vectors that
    // compare equal.
    ASSERT_EQ(binsA.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(binsA, binsB);
}

TEST(Channelizer, BandPowerWrapsAcrossBinZero) {
    std::vector<cf> bins(16, cf(0.0f, 0.0f));
    bins[0] = cf(16.0f, 0.0f);   // power 256 / 256 = 1
    bins[1] = cf(0.0f, 32.0f);   // 4
    bins[15] = cf(48.0f, 0.0f);  // 9 (bin -1)
    bins[14] = cf(160.0f, 0.0f); // 100 (bin -2), outside the range below
    const Channelizer::Block block{bins.data(), 0, 16};
    // The arguments are bin width, centre and half-width, and the range includes its ends: 0 ± 1
    // covers bins -1, 0 and 1, giving 9 + 1 + 4 = 14. Bin -1 is stored at index 15. In the next
    // case 0.5 ± 0.4 spans 0.1 to 0.9, which holds no bin centre.
    EXPECT_DOUBLE_EQ(block.bandPower(1.0, 0.0, 1.0), 14.0);
    EXPECT_DOUBLE_EQ(block.bandPower(1.0, 0.5, 0.4), 0.0);  // empty range
    EXPECT_DOUBLE_EQ(block.bandPower(0.0, 0.0, 1.0), 0.0);
    const Channelizer::Block empty{nullptr, 0, 0};
    EXPECT_DOUBLE_EQ(empty.bandPower(1.0, 0.0, 1.0), 0.0);
}

// The channel equals shifting the input by the channel centre, decimating
// and filtering with the channel's Kaiser low-pass, computed by numpy.
TEST(Channelizer, ChannelMatchesShiftFilterDecimate) {
    const double inRate = 480000.0;
    const double outRate = 48000.0;
    const double centre = 61234.5;  // 612 bins of 100 Hz and a residual of 34.5 Hz
    Channelizer cz;
    ASSERT_TRUE(cz.configure(4800, inRate));
    Channelizer::Channel ch;
    ASSERT_TRUE(ch.configure(cz, {centre, outRate, 0.0, 0.0, 70.0}, nullptr));
    ASSERT_EQ(ch.size, 480);
    ASSERT_NE(ch.residualHz, 0.0);

    struct Tone {
        double hz, amplitude, phase;
    };
    const Tone tones[] = {{-15000.0, 0.5, 0.3}, {3000.7, 0.2, 1.1}, {12345.0, 0.1, -2.0}};
    // A block takes 3600 new samples, three quarters of 4800, so this is 24 whole blocks and
    // nothing is left waiting at the end. Each yields 360 outputs, 8640 in total, which is count /
    // 10.
    const std::size_t count = 3600 * 24;
    std::vector<cf> x(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::complex<double> s(0.0, 0.0);
        for (const Tone& t : tones) {
            s += t.amplitude * std::polar(1.0, 2.0 * std::numbers::pi * (centre + t.hz) * k / inRate + t.phase);
        }
        x[k] = cf(static_cast<float>(s.real()), static_cast<float>(s.imag()));
    }
    std::vector<cf> y;
    std::vector<cf> out(static_cast<std::size_t>(ch.size));
    // Fed in uneven pieces: block boundaries must not matter.
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < count) {
        const std::size_t n = std::min(piece, count - at);
        // One piece can be longer than 3600 samples and complete more than one block, so the
        // callback appends its output rather than assigning it.
        cz.feed(x.data() + at, n, [&](const Channelizer::Block& b) {
            const int made = ch.extract(b, out.data());
            y.insert(y.end(), out.begin(), out.begin() + made);
        });
        at += n;
        piece = piece * 3 % 7919 + 1;
    }
    ASSERT_EQ(y.size(), count / 10);

    // The filter is rebuilt from the length, edges and attenuation the channel settled on, not
    // from the requested zeros. Decimating before filtering is harmless here, since the shifted
    // tones lie within ±24 kHz and do not alias. The mixer phase counts from input sample 0, so a
    // channel that restarted its phase at a block would disagree.
    std::string script =
        "import sys, numpy as np\nfrom scipy import signal\n"
        "x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.complex64).astype(np.complex128)\n"
        "n = np.arange(len(x))\n"
        "xs = x * np.exp(-2j * np.pi * " + std::to_string(centre) + " * n / " + std::to_string(inRate) + ")\n"
        "h = signal.firwin(" + std::to_string(ch.taps) + ", " + std::to_string((ch.passHz + ch.stopHz) / 2.0) +
        ", window=('kaiser', signal.kaiser_beta(" + std::to_string(ch.designAttenuationDb) + ")), fs=" +
        std::to_string(outRate) + ")\n"
        "y = signal.lfilter(h, 1.0, xs[::10])\n"
        "open(sys.argv[2], 'wb').write(y.astype(np.complex128).tobytes())\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(x));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::complex<double>> ref = vs_test::fromBytes<std::complex<double>>(run.output);
    ASSERT_EQ(ref.size(), y.size());
    double signal = 0.0;
    double error = 0.0;
    // The first taps outputs, where the filter is still filling from silence, are left out of the
    // comparison.
    for (std::size_t k = static_cast<std::size_t>(ch.taps); k < y.size(); ++k) {
        const std::complex<double> got(y[k].real(), y[k].imag());
        signal += std::norm(ref[k]);
        error += std::norm(got - ref[k]);
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -60.0);
}

}  // namespace
}  // namespace sdrdsp_chan
