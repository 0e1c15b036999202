// Band selection, RF synthesiser words, IF words and the status word.
#include <gtest/gtest.h>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/common/rsp/StatusWord.h"

namespace zovizid::device::common::rsp {
namespace {

// One input row and the record it must produce. loHz is the oscillator frequency handed in and
// loOut the one the record ends with. In the rows that succeed, reinit is true exactly where loOut
// is not 120 MHz, even if the input already held that value, as in the 10 MHz row with 144 MHz.
// loOffsetHz is plus the LO in band 0, minus the LO in band 3 and zero elsewhere.
struct BandCase {
    double rfHz;
    int32_t loMode, loHz;
    int32_t result, band, selA, selB, multiplier, loOut;
    double loOffsetHz;
    bool reinit;
};

TEST(FrontEndForRf, ChoosesBandSelectorsAndLo) {
    const BandCase cases[] = {
        {100e3, 1, 120000000, 0, 0, 5, 1, 16, 120000000, 120e6, false},
        {11.9995e6, 1, 120000000, 0, 0, 13, 2, 16, 120000000, 120e6, false},
        {29.9995e6, 1, 120000000, 0, 0, 0, 3, 16, 120000000, 120e6, false},
        {10e6, 3, 144000000, 0, 0, 5, 2, 16, 144000000, 144e6, true},
        {60e6, 1, 120000000, 0, 1, 1, 5, 32, 120000000, 0.0, false},
        {100e6, 1, 120000000, 0, 1, 1, 5, 32, 120000000, 0.0, false},
        {200e6, 1, 120000000, 0, 2, 8, 6, 16, 120000000, 0.0, false},
        {300e6, 1, 120000000, 0, 3, 4, 8, 16, 120000000, -120e6, false},
        {380e6, 1, 120000000, 0, 3, 4, 9, 16, 144000000, -144e6, true},
        {400e6, 1, 120000000, 0, 3, 4, 9, 16, 168000000, -168e6, true},
        {400e6, 2, 120000000, 0, 3, 4, 9, 16, 120000000, -120e6, false},
        {500e6, 1, 120000000, 0, 4, 1, 10, 4, 120000000, 0.0, false},
        {2000e6, 1, 120000000, 0, 5, 8, 11, 2, 120000000, 0.0, false},
        {2000.1e6, 1, 120000000, 3, 0, 0, 0, 0, 0, 0.0, false},
        {-1.0, 1, 120000000, 3, 0, 0, 0, 0, 0, 0.0, false},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.rfHz);
        BandRecord b;
        // Frequencies outside the range (2000.1 MHz and -1 Hz) must return 3. The zeros in those
        // rows are fillers, so the loop skips the field checks for them.
        ASSERT_EQ(frontEndForRf(c.loMode, c.loHz, b, c.rfHz), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(b.band, c.band);
        EXPECT_EQ(b.selA, c.selA);
        EXPECT_EQ(b.selB, c.selB);
        EXPECT_EQ(b.selB2, c.selB);
        EXPECT_EQ(b.multiplier, c.multiplier);
        EXPECT_EQ(b.loHz, c.loOut);
        EXPECT_DOUBLE_EQ(b.loOffsetHz, c.loOffsetHz);
        EXPECT_EQ(b.reinit, c.reinit);
    }
}

TEST(FrontEndForRf, SameBandRecordsCompareEqualAcrossRf) {
    BandRecord a, b, c;
    // 90 and 100 MHz resolve to the same front-end settings, so their records must compare equal
    // although the RF differs. 130 MHz needs other settings and must compare unequal.
    ASSERT_EQ(frontEndForRf(1, 120000000, a, 90e6), 0);
    ASSERT_EQ(frontEndForRf(1, 120000000, b, 100e6), 0);
    ASSERT_EQ(frontEndForRf(1, 120000000, c, 130e6), 0);
    EXPECT_TRUE(rfStateEqual(a, b));
    EXPECT_FALSE(rfStateEqual(a, c));
}

TEST(LoFrequencyHz, FixedModesSetTheLoAndUnknownModesFail) {
    const struct {
        int32_t mode;
        int32_t result;
        uint32_t lo;
    } cases[] = {{1, 0, 7}, {2, 0, 120000000}, {3, 0, 144000000}, {4, 0, 168000000}, {0, 3, 7}, {5, 3, 7}};
    for (const auto& c : cases) {
        // 7 is not an LO that any mode sets, so it shows whether the call wrote to its output.
        // Mode 1 succeeds and leaves the caller's value in place; the unknown modes 0 and 5 return
        // 3 and leave it too.
        uint32_t lo = 7;
        EXPECT_EQ(loFrequencyHz(c.mode, lo), c.result) << c.mode;
        EXPECT_EQ(lo, c.lo) << c.mode;
    }
}

TEST(RfSynthWord, HundredMegahertzInBandOne) {
    BandRecord b;
    ASSERT_EQ(frontEndForRf(1, 120000000, b, 100e6), 0);
    RfSynthWords w;
    ASSERT_EQ(rfSynthWord(b, w, 100e6, 0.0, 0.0), 0);
    // The synthesised frequency sits 0.1 Hz under the requested RF. The words then pack the parts:
    // 4095 << 4 | 3 gives 0xFFF3, and 33 << 16 | 999 << 4 | 2 gives 0x213E72.
    EXPECT_DOUBLE_EQ(w.synthHz, 99999999.9);
    EXPECT_EQ(w.intPart, 33);
    EXPECT_EQ(w.fracPart, 999);
    EXPECT_EQ(w.afc, 4095);
    EXPECT_EQ(w.afcWord, 0xFFF3);
    EXPECT_EQ(w.rfWord, 0x213E72);
}

TEST(RfSynthWord, IntegerOutOfRangeIsRefused) {
    BandRecord b;
    // The record is filled by hand, because only the multiplier and offset matter here: 10 MHz
    // times 2 gives the 20 MHz that is too low.
    b.multiplier = 2;
    b.loOffsetHz = 0.0;
    RfSynthWords w;
    EXPECT_EQ(rfSynthWord(b, w, 10e6, 0.0, 0.0), 3);  // 20 MHz below the reference: INT 0
    EXPECT_EQ(w.error, 1);
}

TEST(IfFrequencyHz, LowIfSpecialCases) {
    // For type 2048 the result depends on both bandwidth and rate: 2.0 MHz at 8 MHz with 1536 or
    // 5000, but 2.048 MHz with 600 or at 8.192 MHz. Type 1620 drops to 1.58 MHz only in the 1536
    // row. The unknown type 7 yields 0 rather than an error.
    const struct {
        int32_t bw, ifType;
        double fs, hz;
    } cases[] = {
        {1536, 0, 8e6, 0.0},          {1536, 2048, 8e6, 2000000.0},     {5000, 2048, 8e6, 2000000.0},
        {600, 2048, 8e6, 2048000.0},  {1536, 2048, 8.192e6, 2048000.0}, {1536, 1620, 6e6, 1580000.0},
        {5000, 1620, 6e6, 1620000.0}, {200, 450, 2e6, 450000.0},        {200, 7, 2e6, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ifFrequencyHz(c.bw, c.ifType, c.fs), c.hz) << c.bw << " " << c.ifType;
}

TEST(IfBandwidthWord, BandIfAndBandwidthBits) {
    BandRecord b;
    b.band = 1;
    // The expected words are sums of separate fields. The band 1 base is 0x040420; IF type 0 adds
    // 0x3000, 450 adds 0x2000 and 2048 adds nothing; bandwidth 200 adds nothing, 1536 adds 0xC000
    // and 8000 adds 0x1C000.
    EXPECT_EQ(ifBandwidthWord(b, 200, 0, false), 0x040420 + 0x3000);
    EXPECT_EQ(ifBandwidthWord(b, 1536, 450, false), 0x040420 + 0x2000 + 0xC000);
    EXPECT_EQ(ifBandwidthWord(b, 8000, 2048, false), 0x040420 + 0x1C000);
    b.band = 3;
    b.loHz = 144000000;
    // With the last argument true, bits 17 to 19 of the band 3 base are replaced according to the
    // LO: 144 MHz puts 0x020000 there and 168 MHz leaves them clear.
    EXPECT_EQ(ifBandwidthWord(b, 200, 1620, true), ((0x040E10 + 0x1000) & ~0x0E0000) | 0x020000);
    b.loHz = 168000000;
    EXPECT_EQ(ifBandwidthWord(b, 200, 1620, true), (0x040E10 + 0x1000) & ~0x0E0000);
}

TEST(LowIfRateFactors, RowsAndDefault) {
    // An inactive row must still carry a divisor of 1 and a shift of 0. The eight field is 1 only
    // for the active row at 8 MHz; the last row has the same rate but IF type 0, so it stays 0.
    const struct {
        int32_t bw, ifType;
        double fs;
        bool active;
        uint8_t kind;
        uint32_t shift, divisor, eight;
    } cases[] = {
        {300, 450, 2e6, true, 3, 2, 1, 0},       {600, 450, 2e6, true, 1, 1, 1, 0},
        {1536, 1620, 6e6, true, 2, 0, 3, 0},     {5000, 1620, 6e6, false, 0, 0, 1, 0},
        {1536, 2048, 8.192e6, true, 3, 2, 1, 0}, {5000, 2048, 8e6, true, 3, 2, 1, 1},
        {1536, 0, 8e6, false, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        const LowIfFactors f = lowIfRateFactors(c.bw, c.ifType, c.fs);
        SCOPED_TRACE(c.ifType);
        EXPECT_EQ(f.active, c.active);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.shift, c.shift);
        EXPECT_EQ(f.divisor, c.divisor);
        EXPECT_EQ(f.eightMHz, c.eight);
    }
}

TEST(StatusWord, FieldsAndSetUpWords) {
    // f0 = 0x15, f1 = 0xA, f2 = 0x13, f3 = 0x6, f4 = 0x11, f5 = 4 (read as 3)
    const uint32_t s = 0x15u | 0xAu << 5 | 0x13u << 9 | 0x6u << 14 | 0x11u << 18 | 4u << 23;
    StatusFields f;
    decodeStatusWord(f, s);
    EXPECT_EQ(f.f0, 0x15);
    EXPECT_EQ(f.f1, 0xA);
    EXPECT_EQ(f.f2, 0x13);
    EXPECT_EQ(f.f3, 0x6);
    EXPECT_EQ(f.f4, 0x11);
    EXPECT_EQ(f.f5, 3);
    int32_t first = 0, second = 0;
    // The set-up words carry the same fields at other positions, so a swapped pair shows up: the
    // first comes to 0x52BD and the second to 0x71326E. The limited f5 value of 3 is what lands at
    // bit 21, not the raw 4.
    tunerInitWords(f, 1, first, second);
    EXPECT_EQ(first, 0x15 << 5 | 0xA << 11 | 1 << 4 | 0xD);
    EXPECT_EQ(second, 3 << 21 | 0x13 << 5 | 0x11 << 16 | 0x6 << 11 | 0xE);
}

}  // namespace
}  // namespace zovizid::device::common::rsp
