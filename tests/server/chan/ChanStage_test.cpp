#include "server/chan/ChanStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdrdsp/chan/FilterBankSize.h"
#include "support/ReferencePython.h"

namespace sarv {
namespace {

constexpr double kRate = 2'000'000.0;

// Keeps what every block showed it: the block index, the bank's block count
// and the spectrum in canonical bin order.
struct RecordingListener final : ChanStage::Listener {
    std::vector<int64_t> indices;
    std::vector<uint64_t> done;
    std::vector<std::complex<float>> spectra;  // one N-bin spectrum after another
    bool keepSpectra = false;
    bool uses = true;

    bool usesBlocks(const ChanStage::Bank&) const override { return uses; }
    void onBlock(ChanStage::Bank& bank, int64_t blockIndex) override {
        indices.push_back(blockIndex);
        done.push_back(bank.blocksDone);
        if (!keepSpectra) return;
        const float* s = bank.spectrum();
        for (const sdrdsp_chan::BinPosition& at : bank.binPositions())
            spectra.emplace_back(s[at.real], s[at.imag]);
    }
};

struct Signal {
    std::vector<short> i, q;
};

Signal noisyTone(size_t count, double hz, uint32_t seed) {
    Signal s{std::vector<short>(count), std::vector<short>(count)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (size_t k = 0; k < count; ++k) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(k) / kRate;
        s.i[k] = static_cast<short>(std::lround(8000.0 * std::cos(phase) + noise(rng)));
        s.q[k] = static_cast<short>(std::lround(8000.0 * std::sin(phase) + noise(rng)));
    }
    return s;
}

// Feeds [from, to) in uneven pieces: where the receiver cuts its blocks must
// not matter.
void feedUneven(ChanStage& stage, const Signal& s, size_t from, size_t to) {
    size_t piece = 7;
    while (from < to) {
        const size_t n = std::min(piece, to - from);
        stage.feed(s.i.data() + from, s.q.data() + from, static_cast<unsigned>(n));
        from += n;
        piece = piece * 5 % 6151 + 1;
    }
}

// The bank's transforms are numpy's FFT of the overlap-save frames of the
// samples fed since the bank was made: N/4 zeros of overlap before the first.
TEST(ChanStage, BankBlocksAreTheFramedSpectraOfTheFedSamples) {
    ChanStage stage;
    const Signal s = noisyTone(60'000, 123'456.0, 7);
    const size_t before = 4'321;  // the bank is made mid-stream
    feedUneven(stage, s, 0, before);
    RecordingListener listener;
    listener.keepSpectra = true;
    ChanStage::Bank* bank = stage.makeBank(&listener, 20, ChanStage::kCoarseBins, kRate);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->startSample, before);
    const int n = bank->fftSize();
    const int hop = bank->hop();
    feedUneven(stage, s, before, before + static_cast<size_t>(hop) - 1);
    EXPECT_TRUE(listener.indices.empty()) << "no block before H new samples";
    feedUneven(stage, s, before + static_cast<size_t>(hop) - 1, s.i.size());
    EXPECT_EQ(stage.fedSamples(), s.i.size());
    const size_t blocks = (s.i.size() - before) / static_cast<size_t>(hop);
    ASSERT_EQ(listener.indices.size(), blocks);
    for (size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(listener.indices[b], static_cast<int64_t>(b));
        EXPECT_EQ(listener.done[b], b + 1);
    }

    std::vector<std::complex<float>> x;
    for (size_t k = before; k < s.i.size(); ++k) x.emplace_back(s.i[k] / 32768.0f, s.q[k] / 32768.0f);
    const std::string script =
        "import sys, numpy as np\n"
        "x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.complex64).astype(np.complex128)\n"
        "n, hop, blocks = " + std::to_string(n) + ", " + std::to_string(hop) + ", " + std::to_string(blocks) + "\n"
        "x = np.concatenate([np.zeros(n - hop), x])\n"
        "out = [np.fft.fft(x[b * hop:b * hop + n]) for b in range(blocks)]\n"
        "open(sys.argv[2], 'wb').write(np.concatenate(out).astype(np.complex128).tobytes())\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(x));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::complex<double>> ref = vs_test::fromBytes<std::complex<double>>(run.output);
    ASSERT_EQ(ref.size(), listener.spectra.size());
    double power = 0.0, error = 0.0;
    for (size_t k = 0; k < ref.size(); ++k) {
        power += std::norm(ref[k]);
        error += std::norm(std::complex<double>(listener.spectra[k]) - ref[k]);
    }
    EXPECT_LT(10.0 * std::log10(error / power), -100.0);
    stage.releaseBank(&listener, bank);
}

// A bank nobody takes blocks from skips their transforms and most of their
// samples, and takes up again exactly where a bank that transformed every
// block would be: same block indices, same spectra. The unused stretch comes
// in uneven pieces, and in one piece, whose last complete block then gives
// the overlap of the first block used again.
TEST(ChanStage, ABankWithoutUsersSkipsItsTransformsAndResumesInStep) {
    for (const bool onePiece : {false, true}) {
        ChanStage idle, busy;
        RecordingListener sometimes, always;
        sometimes.keepSpectra = always.keepSpectra = true;
        ChanStage::Bank* a = idle.makeBank(&sometimes, 20, ChanStage::kCoarseBins, kRate);
        ChanStage::Bank* b = busy.makeBank(&always, 20, ChanStage::kCoarseBins, kRate);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const Signal s = noisyTone(80'000, -234'567.0, 11);
        const size_t hop = static_cast<size_t>(a->hop());
        // In use for two blocks, unused for three and a half, in use again.
        const size_t cuts[] = {2 * hop + 5, 5 * hop + hop / 2, s.i.size()};
        size_t from = 0;
        for (size_t part = 0; part < 3; ++part) {
            sometimes.uses = part != 1;
            for (ChanStage* stage : {&idle, &busy}) {
                if (part == 1 && onePiece) {
                    stage->feed(s.i.data() + from, s.q.data() + from, static_cast<unsigned>(cuts[part] - from));
                } else {
                    feedUneven(*stage, s, from, cuts[part]);
                }
            }
            from = cuts[part];
        }
        EXPECT_EQ(a->blocksDone, b->blocksDone);
        EXPECT_EQ(a->blocksSkipped, 3u);
        EXPECT_EQ(b->blocksSkipped, 0u);
        ASSERT_EQ(sometimes.indices.size() + 3, always.indices.size());
        const size_t bins = static_cast<size_t>(a->fftSize());
        for (size_t k = 0; k < sometimes.indices.size(); ++k) {
            const size_t at = k < 2 ? k : k + 3;  // the block of `always` it must equal
            ASSERT_EQ(sometimes.indices[k], always.indices[at]);
            for (size_t bin = 0; bin < bins; ++bin)
                ASSERT_EQ(sometimes.spectra[k * bins + bin], always.spectra[at * bins + bin])
                    << "block " << at << (onePiece ? ", the unused stretch in one piece" : "");
        }
        idle.releaseBank(&sometimes, a);
        busy.releaseBank(&always, b);
    }
}

// Banks are shared by exact configuration and die with their last listener.
TEST(ChanStage, BanksAreSharedByConfigurationAndLiveUntilTheLastListenerLeaves) {
    ChanStage stage;
    RecordingListener a, b, c;
    ChanStage::Bank* coarseA = stage.makeBank(&a, 12, 128, kRate);
    ChanStage::Bank* coarseB = stage.makeBank(&b, 12, 128, kRate);
    ASSERT_NE(coarseA, nullptr);
    EXPECT_EQ(coarseA, coarseB);
    EXPECT_EQ(coarseA->listeners.size(), 2u);
    const struct {
        int64_t slots;
        int bins;
        double rate;
    } others[] = {{12, 1024, kRate}, {20, 128, kRate}, {12, 128, kRate * (1.0 + 1e-12)}};
    std::vector<ChanStage::Bank*> made;
    for (const auto& o : others) {
        ChanStage::Bank* bank = stage.makeBank(&c, o.slots, o.bins, o.rate);
        ASSERT_NE(bank, nullptr) << o.slots << " " << o.bins;
        EXPECT_NE(bank, coarseA) << o.slots << " " << o.bins << " " << o.rate;
        made.push_back(bank);
    }
    EXPECT_EQ(stage.bankCount(), 4u);

    stage.releaseBank(&a, coarseA);
    EXPECT_EQ(stage.bankCount(), 4u) << "b still listens";
    stage.releaseBank(&a, coarseA);  // a second release of a tap that left changes nothing
    EXPECT_EQ(coarseA->listeners.size(), 1u);
    stage.releaseBank(&b, coarseA);
    EXPECT_EQ(stage.bankCount(), 3u);
    stage.releaseBank(&b, coarseA);  // no longer held: nothing
    EXPECT_EQ(made[0]->listeners.size(), 1u) << "other banks untouched";
    for (ChanStage::Bank* bank : made) stage.releaseBank(&c, bank);
    EXPECT_EQ(stage.bankCount(), 0u);
}

TEST(ChanStage, RefusedConfigurationsMakeNoBank) {
    ChanStage stage;
    RecordingListener a;
    const struct {
        int64_t slots;
        int bins;
        double rate;
    } refused[] = {{0, 128, kRate}, {12, 4, kRate}, {12, 128, 0.0}, {12, 128, -kRate}, {7, 128, kRate}};
    for (const auto& r : refused) EXPECT_EQ(stage.makeBank(&a, r.slots, r.bins, r.rate), nullptr) << r.slots;
    EXPECT_EQ(stage.bankCount(), 0u);
}

TEST(ChanStage, LowBitsOfEachBlockWhileABankIsHeld) {
    ChanStage stage;
    const struct {
        std::vector<short> i, q;
        int lowBits;
    } cases[] = {
        {{5, 5, 5}, {5, 5, 5}, -1},
        {{0, 256, -512}, {768, 0, 0}, 8},
        {{1, 3, 5}, {7, 9, 1}, 1},
        {{-32768, 32767, 0}, {0, 0, 0}, 0},
        {{100, 100 + 4096}, {100 - 8192, 100}, 12},
    };
    // Without a bank the count grows and the measure is not taken.
    stage.feed(cases[1].i.data(), cases[1].q.data(), 3);
    EXPECT_EQ(stage.lowBits(), -1);
    EXPECT_EQ(stage.fedSamples(), 3u);
    RecordingListener a;
    ChanStage::Bank* bank = stage.makeBank(&a, 20, 128, kRate);
    ASSERT_NE(bank, nullptr);
    uint64_t fed = 3;
    for (const auto& c : cases) {
        stage.feed(c.i.data(), c.q.data(), static_cast<unsigned>(c.i.size()));
        fed += c.i.size();
        EXPECT_EQ(stage.lowBits(), c.lowBits) << c.i[0] << " " << c.i[1];
    }
    stage.releaseBank(&a, bank);
    stage.feed(cases[2].i.data(), cases[2].q.data(), 3);
    EXPECT_EQ(stage.lowBits(), 12) << "keeps its last value without a bank";
    EXPECT_EQ(stage.fedSamples(), fed + 3);
}

// Long blocks: the one sample that decides the measure sits anywhere, in
// I or in Q, in the part taken eight at a time or in the tail.
TEST(ChanStage, LowBitsFindTheDecidingSampleAnywhereInALongBlock) {
    std::mt19937 rng(21);
    for (const unsigned length : {8u, 9u, 16u, 23u, 40u}) {
        for (const int bits : {0, 3, 12, 15}) {
            for (unsigned at = 1; at < length; ++at) {
                for (const bool inQ : {false, true}) {
                    const short x0 = -20'000;
                    std::vector<short> i(length, x0), q(length, x0);
                    // Every other sample differs from the first by a multiple of 2^(bits + 1).
                    std::uniform_int_distribution<int> steps(-3, 3);
                    if (bits < 15) {
                        for (unsigned k = 1; k < length; ++k) {
                            i[k] = static_cast<short>(x0 + steps(rng) * (2 << bits));
                            q[k] = static_cast<short>(x0 + steps(rng) * (2 << bits));
                        }
                    }
                    (inQ ? q : i)[at] = static_cast<short>(x0 + (1 << bits));
                    EXPECT_EQ(blockLowBits(i.data(), q.data(), length), bits)
                        << length << " samples, bit " << bits << " at " << at << (inQ ? " in Q" : " in I");
                }
            }
        }
    }
    const std::vector<short> flat(37, 1234);
    EXPECT_EQ(blockLowBits(flat.data(), flat.data(), 37), -1);
    std::vector<short> extremes(24, -32768);
    extremes[17] = 32767;
    EXPECT_EQ(blockLowBits(extremes.data(), flat.data(), 24), 0);
}

TEST(ChanStage, FineBankRule) {
    const struct {
        double rate;
        int64_t slots;
        int bins;
    } cases[] = {
        // n = 4 needs 24,576 points (9.2 ms a hop): n = 3, 12,288 points.
        {2'000'000, 12, 1024},
        {2'000'000, 160, 0},   // 12,500 Hz slots: a halving would go below 7,800 Hz
        {2'000'000, 128, 0},   // 15,625 Hz slots would allow one halving ...
        {2'000'000, 100, 0},   // ... but 20 kHz slots need 25,600 points, 9.6 ms a hop
        {10'000'000, 0, 0},
        {0, 12, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fineBankBins(c.rate, c.slots), c.bins) << c.rate << " / " << c.slots;
    EXPECT_EQ(sdrdsp_chan::chooseFilterBankFftSize(2'000'000, 2'000'000 / 12.0, 2'000'000 / 12.0 / 1024), 12288);
    // Every fine bank the rule picks fits the limits and keeps 7,800 Hz.
    for (double rate : {250'000.0, 2'000'000.0, 6'000'000.0, 10'000'000.0}) {
        for (int64_t slots : {2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 30, 40, 50, 64}) {
            const int bins = fineBankBins(rate, slots);
            if (bins == 0) continue;
            const double g = rate / static_cast<double>(slots);
            const int size = sdrdsp_chan::chooseFilterBankFftSize(rate, g, g / bins);
            EXPECT_GT(size, 0);
            EXPECT_LE(size, 65536);
            EXPECT_LE(0.75 * size / rate, 0.0065);
            EXPECT_GE(g / (bins / 128), 7799.99);
        }
    }
}

}  // namespace
}  // namespace sarv
