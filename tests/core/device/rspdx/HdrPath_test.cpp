// HDR reception's down-conversion: the rule, the change check, the filter
// bank's oscillators, and both paths centring a real tone.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/device/rspdx/Hdr.h"
#include "core/device/rspdx/HdrFilterBank.h"
#include "core/device/rspdx/HdrShifter.h"
#include "core/device/rspdx/HdrTaps.h"

namespace zovizid::device::rspdx {
namespace {

TEST(Hdr, ActiveBelowTwoMegahertzWithEnableOne) {
    const struct {
        uint8_t enable;
        double rfHz;
        bool active;
        int32_t frequency;
    } cases[] = {
        {1, 1e6, true, 1000000},      {1, 1999999.7, true, 1999999}, {1, 2e6, false, 2000000},
        {2, 1e6, false, 1000000},     {0, 1e6, false, 1000000},      {1, 100e6, false, 875000},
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
    check.valid = 0;                                     // a stretch with HDR off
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

// The strongest component (Hz) of a complex signal, searched in 1 kHz steps.
double strongestHz(const std::vector<std::complex<double>>& y, double rateHz) {
    double best = -1.0, bestHz = 0.0;
    for (int f = -900; f <= 900; ++f) {
        std::complex<double> acc = 0.0;
        const double w = -2.0 * std::numbers::pi * f * 1000.0 / rateHz;
        for (size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * static_cast<double>(n));
        if (std::abs(acc) > best) {
            best = std::abs(acc);
            bestHz = f * 1000.0;
        }
    }
    return bestHz;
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
        {6e6, 1125000, true}, {6e6, 1000000, true}, {8e6, 1000000, false}, {10e6, 1000000, false},
        {8e6, 135000, false},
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
        EXPECT_EQ(strongestHz(settled, outRate), 10e3);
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

}  // namespace
}  // namespace zovizid::device::rspdx
