// HDR reception's down-conversion: the rule, the change check, the filter
// bank's oscillators, and both paths centring a real tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "core/device/rspdx/Hdr.h"
#include "core/device/rspdx/HdrFilterBank.h"
#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrShifter.h"
#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"
#include "support/StrongestTone.h"
#include "HdrKernelChoice.h"

namespace zovizid::device::rspdx {
namespace {

TEST(Hdr, ActiveBelowTwoMegahertzWithEnableOne) {
    const struct {
        uint8_t enable;
        double rfHz;
        bool active;
        int32_t frequency;
    } cases[] = {
        {1, 1e6, true, 1000000},     {1, 1999999.7, true, 1999999}, {1, 2e6, false, 2000000},
        {2, 1e6, false, 1000000},    {0, 1e6, false, 1000000},      {1, 100e6, false, 875000},
        {1, 135000.9, true, 135000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.enable) << " " << c.rfHz);
        EXPECT_EQ(hdrActive(c.enable, c.rfHz), c.active);
        EXPECT_EQ(hdrFrequencyFor(c.rfHz), c.frequency);
    }
    EXPECT_EQ(hdrFrequencyFor(-1e12), static_cast<int32_t>(0x80000000u));
}

TEST(Hdr, ChangeCheckRebuildsOnEveryChange) {
    HdrChangeCheck check;
    EXPECT_TRUE(check.changed(1, 1, 1000000, false));   // never built
    EXPECT_FALSE(check.changed(1, 1, 1000000, false));  // nothing changed
    EXPECT_TRUE(check.changed(1, 1, 1000000, true));    // stream restart
    EXPECT_TRUE(check.changed(2, 1, 1000000, false));   // bandwidth
    EXPECT_TRUE(check.changed(2, 1, 1125000, false));   // frequency
    EXPECT_TRUE(check.changed(2, 0, 1125000, false));   // band HDR flag
    check.valid = 0;                                    // a stretch with HDR off
    EXPECT_TRUE(check.changed(2, 0, 1125000, false));
}

// Each row's Q start gives minus the sine of its tone, and an oscillator
// built for the same frequency reproduces the row exactly.
TEST(Hdr, FilterSetsAreQuarterCycleTonesThatTheOscillatorRuleReproduces) {
    for (int k = 0; k < kHdrFilterSets; ++k) {
        const HdrFilterSet& s = hdrFilterSets[k];
        const int32_t f = k == kHdrDefaultSet ? kHdrDefaultFrequencyHz : static_cast<int32_t>(s.frequencyHz);
        SCOPED_TRACE(f);
        std::vector<int32_t> c, ms;
        hdrOscillator(f, c, ms);
        ASSERT_EQ(c.size(), s.length);
        for (uint64_t n = 0; n < s.length; ++n) {
            EXPECT_EQ(c[n], s.table[n]);
            EXPECT_EQ(ms[n], s.table[(n + s.qStart) % s.length]);
        }
    }
}

TEST(Hdr, FilterRowsHaveTheirGainAndEnds) {
    for (int r = 0; r < kHdrBandwidthRows; ++r) {
        int64_t nco = 0, bank = 0;
        for (int j = 0; j < kHdrSecondStageHalf; ++j) nco += 2 * kHdrSecondStage[r][j];
        for (int j = 0; j < kHdrBankHalf; ++j) bank += 2 * kHdrBankStage[r][j];
        EXPECT_NEAR(nco / 32768.0, 0.99, 0.002) << r;
        EXPECT_NEAR(bank / 32768.0, 0.99, 0.002) << r;
    }
    EXPECT_EQ(kHdrSecondStage[0][0], -2);
    EXPECT_EQ(kHdrSecondStage[0][46], 2792);
    EXPECT_EQ(kHdrSecondStage[3][46], 13741);
    EXPECT_EQ(kHdrBankStage[0][69], 1869);
    EXPECT_EQ(kHdrBankStage[3][69], 9638);
}

std::vector<int16_t> realTone(double hz, double rateHz, size_t n) {
    std::vector<int16_t> x(n);
    for (size_t k = 0; k < n; ++k) {
        x[k] = static_cast<int16_t>(std::lround(8000.0 * std::cos(2.0 * std::numbers::pi * hz * k / rateHz)));
    }
    return x;
}

// Runs a path over x in blocks of blockSize; the complex outputs.
template <typename Path>
std::vector<std::complex<double>> run(Path& path, const std::vector<int16_t>& x, uint32_t blockSize, int bw) {
    std::vector<std::complex<double>> out;
    std::vector<int16_t> i(blockSize), q(blockSize);
    for (size_t at = 0; at + blockSize <= x.size(); at += blockSize) {
        std::copy(x.begin() + at, x.begin() + at + blockSize, i.begin());
        const uint32_t n = path.process(i.data(), blockSize, bw, i.data(), q.data());
        for (uint32_t k = 0; k < n; ++k) out.emplace_back(i[k], q[k]);
    }
    return out;
}

// A tone 10 kHz above the HDR frequency comes out at +10 kHz, at every
// converter rate, and block edges leave no mark.
TEST(Hdr, BothPathsCentreTheHdrFrequency) {
    const struct {
        double rateHz;
        int32_t frequency;
        bool bank;
    } cases[] = {
        {6e6, 1125000, true},   {6e6, 1000000, true}, {8e6, 1000000, false},
        {10e6, 1000000, false}, {8e6, 135000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateHz << " Hz, " << c.frequency);
        const std::vector<int16_t> x = realTone(c.frequency + 10e3, c.rateHz, 24000);
        std::vector<std::complex<double>> whole, pieces;
        if (c.bank) {
            HdrFilterBank a, b;
            a.select(c.frequency);
            b.select(c.frequency);
            whole = run(a, x, 24000, 0);
            pieces = run(b, x, 1200, 0);
        } else {
            HdrShifter a, b;
            a.reset(c.frequency, c.rateHz);
            b.reset(c.frequency, c.rateHz);
            whole = run(a, x, 24000, 0);
            pieces = run(b, x, 1200, 0);
        }
        ASSERT_EQ(whole.size(), pieces.size());
        EXPECT_EQ(whole, pieces);
        const double outRate = c.bank ? c.rateHz / 3 : c.rateHz / 4;
        const std::vector<std::complex<double>> settled(whole.begin() + 200, whole.end());
        EXPECT_EQ(vs_test::strongestHz(settled, outRate, 900, 1), 10e3);
    }
}

TEST(Hdr, FilterBankGivesACeilingThirdAndMovesItsHistoryByTheBlock) {
    HdrFilterBank bank;
    bank.select(1125000);
    std::vector<int16_t> i = realTone(1135000, 6e6, 1009), q(1009);
    const std::vector<int16_t> input = i;
    EXPECT_EQ(bank.process(i.data(), 1009, 1, i.data(), q.data()), 337u);
    EXPECT_EQ(bank.iIndex, 1009 % 16);
    // The history holds the last 139 mixed input samples.
    EXPECT_EQ(bank.mixedI.size(), HdrFilterBank::kHistory);
    EXPECT_EQ(bank.mixedI.back(), (input[1008] * hdrFilterSets[7].table[1008 % 16] + 0x4000) >> 15);
}

// ---- the paths against a direct reference --------------------------------------
//
// The reference follows the definitions term by term: cosine and sine per
// sample, every sum in 64 bits over the half rows' mirrored pairs, and the
// outputs kept before narrowing so a test can see where they leave 16 bits.

int64_t roundShift64(int64_t sum) {
    return (sum + 0x4000) >> 15;
}

struct Reference {
    std::vector<int64_t> i, q;  // outputs before narrowing
};

int16_t saturate(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

class ReferenceShifter {
public:
    ReferenceShifter(int32_t frequencyHz, double rateHz)
        : step_(frequencyHz * 2.0 * std::numbers::pi / rateHz),
          mixedI_(22),
          mixedQ_(22),
          firstI_(93),
          firstQ_(93) {}

    Reference process(const int16_t* x, uint32_t count, int32_t bandwidth) {
        for (uint32_t n = 0; n < count; ++n) {
            const int64_t c = std::lround(32767.0 * std::cos(phase_));
            const int64_t s = std::lround(-32767.0 * std::sin(phase_));
            mixedI_.push_back((x[n] * c + 0x4000) >> 15);
            mixedQ_.push_back((x[n] * s + 0x4000) >> 15);
            phase_ += step_;
            if (phase_ >= 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
        }
        for (uint32_t k = 0; k < count / 2; ++k) {
            int64_t si = 0, sq = 0;
            for (int j = 0; j < kHdrFirstStageTaps; ++j) {
                si += kHdrFirstStage[j] * mixedI_[2 * k + j];
                sq += kHdrFirstStage[j] * mixedQ_[2 * k + j];
            }
            firstI_.push_back(roundShift64(si));
            firstQ_.push_back(roundShift64(sq));
            firstBeyond16 +=
                saturate(firstI_.back()) != firstI_.back() || saturate(firstQ_.back()) != firstQ_.back();
        }
        mixedI_.erase(mixedI_.begin(), mixedI_.end() - 22);
        mixedQ_.erase(mixedQ_.begin(), mixedQ_.end() - 22);
        const int32_t* row = kHdrSecondStage[hdrBandwidthRow(bandwidth)];
        Reference out;
        for (uint32_t m = 0; m < count / 4; ++m) {
            int64_t si = 0, sq = 0;
            for (int j = 0; j < kHdrSecondStageHalf; ++j) {
                si += row[j] * (firstI_[2 * m + j] + firstI_[2 * m + 93 - j]);
                sq += row[j] * (firstQ_[2 * m + j] + firstQ_[2 * m + 93 - j]);
            }
            out.i.push_back(roundShift64(si));
            out.q.push_back(roundShift64(sq));
        }
        firstI_.erase(firstI_.begin(), firstI_.end() - 93);
        firstQ_.erase(firstQ_.begin(), firstQ_.end() - 93);
        return out;
    }

    // First-stage outputs that left 16 bits: the blocks holding them take
    // the 32-bit second stage where the 16-bit one would have run.
    uint64_t firstBeyond16 = 0;

private:
    double phase_ = 0.0;
    double step_;
    std::vector<int64_t> mixedI_, mixedQ_, firstI_, firstQ_;
};

// The filter bank over tone tables, I from position 0 and Q from qStart.
class ReferenceBank {
public:
    ReferenceBank(std::vector<int64_t> tableI, std::vector<int64_t> tableQ, uint32_t qStart)
        : tableI_(std::move(tableI)),
          tableQ_(std::move(tableQ)),
          qIndex_(qStart),
          mixedI_(139),
          mixedQ_(139) {}

    Reference process(const int16_t* x, uint32_t count, int32_t bandwidth) {
        const size_t n = tableI_.size();
        for (uint32_t k = 0; k < count; ++k) {
            mixedI_.push_back((x[k] * tableI_[iIndex_] + 0x4000) >> 15);
            mixedQ_.push_back((x[k] * tableQ_[qIndex_] + 0x4000) >> 15);
            iIndex_ = (iIndex_ + 1) % n;
            qIndex_ = (qIndex_ + 1) % n;
        }
        const int32_t* row = kHdrBankStage[hdrBandwidthRow(bandwidth)];
        Reference out;
        for (uint32_t m = 0; 3 * m < count; ++m) {
            int64_t si = 0, sq = 0;
            for (int j = 0; j < kHdrBankHalf; ++j) {
                si += row[j] * (mixedI_[3 * m + j] + mixedI_[3 * m + 139 - j]);
                sq += row[j] * (mixedQ_[3 * m + j] + mixedQ_[3 * m + 139 - j]);
            }
            out.i.push_back(roundShift64(si));
            out.q.push_back(roundShift64(sq));
        }
        mixedI_.erase(mixedI_.begin(), mixedI_.end() - 139);
        mixedQ_.erase(mixedQ_.begin(), mixedQ_.end() - 139);
        return out;
    }

private:
    std::vector<int64_t> tableI_, tableQ_;
    size_t iIndex_ = 0;
    size_t qIndex_;
    std::vector<int64_t> mixedI_, mixedQ_;
};

// Full-scale noise, then at `at` an input whose signs follow the weights w
// of one output: the output the sum of |w| times full scale, far past 16 bits.
std::vector<int16_t> noiseWithWorstCase(size_t n, const std::vector<int64_t>& w, size_t at) {
    std::vector<int16_t> x(n);
    uint32_t state = 12345;
    for (auto& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int16_t>(state >> 16);
    }
    for (size_t k = 0; k < w.size() && at + k < n; ++k) x[at + k] = w[k] > 0 ? 32767 : w[k] < 0 ? -32768 : 0;
    return x;
}

// Weight of input n on one output of the NCO path at frequency 0 (the
// oscillator stays at 32767, 0), oldest input first: sum of second-stage
// tap j times first-stage tap i over 2j + i = q, taps read newest-first.
std::vector<int64_t> shifterWeights(int32_t row) {
    std::vector<int64_t> w(2 * 93 + 23, 0);
    for (int j = 0; j < 94; ++j) {
        const int64_t t2 = kHdrSecondStage[row][j < 47 ? j : 93 - j];
        for (int i = 0; i < kHdrFirstStageTaps; ++i) w[2 * j + i] += t2 * kHdrFirstStage[i];
    }
    return w;
}

std::vector<int64_t> bankWeights(int32_t row) {
    std::vector<int64_t> w(140);
    for (int j = 0; j < 140; ++j) w[j] = kHdrBankStage[row][j < 70 ? j : 139 - j];
    return w;
}

struct PathCase {
    const char* name;
    bool bank;
    int32_t frequency;
    double rateHz;
};

// Every kernel set, every bandwidth row, blocks of awkward sizes: the paths
// give the reference's outputs, saturated. The worst-case inputs carry the
// outputs past 16 bits.
TEST(Hdr, PathsEqualTheDirectReferenceWithEveryKernelSet) {
    const PathCase cases[] = {
        {"bank, own table", true, 1125000, 6e6}, {"bank, oscillator of its own", true, 1000000, 6e6},
        {"bank, frequency 0", true, 0, 6e6},     {"nco, 8 MHz", false, 1000000, 8e6},
        {"nco, 10 MHz", false, 135000, 10e6},    {"nco, frequency 0", false, 0, 8e6},
    };
    const uint32_t blocks[] = {1009, 6048, 1, 3, 4, 7, 2016, 5};
    // Each set (and width) alone, then all taking turns block by block:
    // the 16-bit and 32-bit steps continue from each other's history.
    const std::vector<KernelChoice> choices = everyKernelChoice();
    for (size_t e = 0; e <= choices.size(); ++e) {
        const bool alternate = e == choices.size();
        choices[alternate ? 0 : e].install();
        const std::string setName = alternate ? "all taking turns" : choices[e].name;
        for (const auto& c : cases) {
            for (int32_t bw = 0; bw < 4; ++bw) {
                SCOPED_TRACE(testing::Message() << setName << ", " << c.name << ", bandwidth " << bw);
                const std::vector<int64_t> w = c.bank ? bankWeights(bw) : shifterWeights(bw);
                const std::vector<int16_t> x = noiseWithWorstCase(40000, w, 3001);
                HdrFilterBank bank;
                HdrShifter shifter;
                std::vector<int64_t> tableI, tableQ;
                uint32_t qStart = 0;
                if (c.bank && c.frequency == 1125000) {
                    // A set of its own: one table, Q a quarter cycle ahead.
                    const HdrFilterSet& s = hdrFilterSets[7];
                    tableI.assign(s.table, s.table + s.length);
                    tableQ = tableI;
                    qStart = s.qStart;
                    bank.select(c.frequency);
                } else if (c.bank) {
                    bank.select(c.frequency);
                    tableI.assign(bank.oscI.begin(), bank.oscI.end());
                    tableQ.assign(bank.oscQ.begin(), bank.oscQ.end());
                } else {
                    shifter.reset(c.frequency, c.rateHz);
                }
                ReferenceShifter refShifter(c.frequency, c.rateHz);
                ReferenceBank refBank(tableI, tableQ, qStart);
                uint64_t compared = 0, mismatches = 0, beyond16 = 0;
                std::vector<int16_t> i, q;
                for (size_t at = 0, b = 0; at < x.size(); ++b) {
                    const uint32_t n = std::min<uint32_t>(blocks[b % std::size(blocks)], x.size() - at);
                    if (alternate) choices[b % choices.size()].install();
                    i.assign(x.begin() + at, x.begin() + at + n);
                    q.assign(n, 0);
                    const uint32_t got = c.bank ? bank.process(i.data(), n, bw, i.data(), q.data())
                                                : shifter.process(i.data(), n, bw, i.data(), q.data());
                    const Reference r = c.bank ? refBank.process(x.data() + at, n, bw)
                                               : refShifter.process(x.data() + at, n, bw);
                    EXPECT_EQ(got, r.i.size());
                    for (size_t k = 0; k < r.i.size() && k < got; ++k) {
                        mismatches += i[k] != saturate(r.i[k]) || q[k] != saturate(r.q[k]);
                        beyond16 += saturate(r.i[k]) != r.i[k];
                        ++compared;
                    }
                    at += n;
                }
                EXPECT_EQ(mismatches, 0u) << "of " << compared;
                if (c.frequency == 0) {
                    EXPECT_GT(beyond16, 0u);  // the fixture reaches saturation
                    if (!c.bank) {
                        EXPECT_GT(refShifter.firstBeyond16, 0u);
                    }
                }
            }
        }
    }
    removeKernelOverrides();
}

// Outputs past 16 bits from first-stage outputs that all fit: the block
// keeps the 16-bit second stage, whose outputs must saturate as the 32-bit
// path's do. The worst-case pattern, scaled for each bandwidth row between
// the two stages' limits, reaches it.
TEST(Hdr, ShifterSaturatesOutputsWhoseFirstStageFits) {
    const int16_t amplitude[] = {27000, 24000, 22000, 20000};
    for (const KernelChoice& choice : everyKernelChoice()) {
        choice.install();
        for (int32_t bw = 0; bw < 4; ++bw) {
            SCOPED_TRACE(testing::Message() << choice.name << ", bandwidth " << bw);
            std::vector<int16_t> x(8000, 0);
            const std::vector<int64_t> w = shifterWeights(bw);
            for (size_t k = 0; k < w.size(); ++k) x[3001 + k] = static_cast<int16_t>(w[k] > 0 ? amplitude[bw] : w[k] < 0 ? -amplitude[bw] : 0);
            HdrShifter shifter;
            shifter.reset(0, 8e6);
            ReferenceShifter reference(0, 8e6);
            uint64_t mismatches = 0, beyond16 = 0;
            for (size_t at = 0; at < x.size(); at += 2016) {
                const auto n = static_cast<uint32_t>(std::min<size_t>(2016, x.size() - at));
                std::vector<int16_t> i(x.begin() + at, x.begin() + at + n), q(n, 0);
                ASSERT_EQ(shifter.process(i.data(), n, bw, i.data(), q.data()), n / 4);
                const Reference r = reference.process(x.data() + at, n, bw);
                for (size_t k = 0; k < r.i.size(); ++k) {
                    mismatches += i[k] != saturate(r.i[k]) || q[k] != saturate(r.q[k]);
                    beyond16 += saturate(r.i[k]) != r.i[k];
                }
            }
            EXPECT_EQ(mismatches, 0u);
            EXPECT_GT(beyond16, 0u);
            EXPECT_EQ(reference.firstBeyond16, 0u);
        }
    }
    removeKernelOverrides();
}

// The kernels form 32-bit sums. They are exact for any input when full
// scale (mixed samples reach -32768) times the taps' magnitudes, plus the
// first stage's rounding carried through the second, stays below 2^31.
TEST(Hdr, ThirtyTwoBitSumsAreExactForAnyInput) {
    constexpr int64_t kLimit = INT32_MAX - 0x4000;
    int64_t first = 0;
    for (int32_t t : kHdrFirstStage) first += std::abs(t);
    EXPECT_LE(32768 * first, kLimit);
    for (int32_t r = 0; r < kHdrBandwidthRows; ++r) {
        SCOPED_TRACE(r);
        const HdrFullTaps& bank = hdrBankTaps(r);
        const HdrFullTaps& nco = hdrSecondStageTaps(r);
        ASSERT_EQ(bank.count, 140u);
        ASSERT_EQ(nco.count, 94u);
        int64_t bankMagnitude = 0, ncoMagnitude = 0;
        for (uint32_t j = 0; j < bank.count; ++j) {
            EXPECT_EQ(bank.taps[j], bank.taps[139 - j]);
            EXPECT_EQ(bank.taps[j], kHdrBankStage[r][j < 70 ? j : 139 - j]);
            bankMagnitude += std::abs(bank.taps[j]);
        }
        for (uint32_t j = 0; j < nco.count; ++j) {
            EXPECT_EQ(nco.taps[j], kHdrSecondStage[r][j < 47 ? j : 93 - j]);
            ncoMagnitude += std::abs(nco.taps[j]);
        }
        EXPECT_LE(32768 * bankMagnitude, kLimit);
        // The second stage sees first-stage outputs, each a rounded sum of
        // mixed samples: the weight of each mixed sample on one output.
        int64_t combined = 0;
        for (int64_t w : shifterWeights(r)) combined += std::abs(w);
        EXPECT_LE(combined + ncoMagnitude / 2 + 1, kLimit);
    }
    EXPECT_EQ(&hdrBankTaps(7), &hdrBankTaps(3));
}

}  // namespace
}  // namespace zovizid::device::rspdx
