// The RSPdx's LNA tables, attenuator codes, validity rules and gain figures.
#include "core/device/rspdx/RspdxGain.h"

#include <gtest/gtest.h>

#include "core/device/rspdx/RspdxGainCurves.h"

namespace zovizid::device::rspdx {
namespace {

// Most bands are probed on both sides of their limit, with the last valid state and the one after
// it. HDR has its own limit: 21 is the last valid state at 1 MHz with HDR on, while 10 MHz without
// HDR stops at 18.
TEST(RspdxGain, LnaStatesPerBand) {
    const struct {
        double mhz;
        bool hdr;
        int state;
        bool valid;
    } cases[] = {
        {10, false, 18, true}, {10, false, 19, false}, {40, false, 19, true},  {40, false, 20, false},
        {55, false, 24, true}, {100, false, 26, true}, {100, false, 27, false}, {350, false, 27, true},
        {500, false, 20, true}, {500, false, 21, false}, {1500, false, 18, true}, {1500, false, 19, false},
        {1, true, 21, true},   {1, true, 22, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz state " << c.state);
        EXPECT_EQ(lnaStateValid(bandNumberFor(c.mhz), c.hdr, c.state), c.valid);
    }
}

// The worked rows: attenuation, LNA-off, attenuator code and range bit, gain
// word and total reduction at gRdB 30.
TEST(RspdxGain, WorkedLnaRows) {
    const struct {
        double mhz;
        int state;
        int db;
        // The entry has no separate flag for this; a nonzero lnaOffLossDb is what marks the LNA as
        // off.
        bool lnaOff;
        // The code depends on the band as well as on the attenuation: 15 dB gives code 15 at 55
        // MHz but code 7 at 10 MHz.
        int code;
        int range;
        // The gain reduction sits in the low bits and the LNA-off rows OR band-dependent bits
        // above it: 30 | 0xC0 is 222 at 55 MHz, 30 | 0x200 is 542 at 100 MHz. With the LNA on the
        // word is plain 30.
        int word;
        // The sum of gRdB, the attenuation and the LNA-off loss, so 30 + 15 + 24 = 69 in the first
        // row and 30 + 9 = 39 where the LNA stays on.
        int total;
    } cases[] = {
        {55, 12, 15, true, 15, 1, 30 | 0xC0, 30 + 15 + 24},   // row 2
        {100, 26, 60, true, 0, 1, 30 | 0x200, 30 + 60 + 24},  // row 3
        {100, 3, 9, false, 12, 0, 30, 39},
        {10, 5, 15, false, 7, 1, 30, 45},                      // row 0, bands 1-3: range bit always
        {700, 1, 0, true, 15, 0, 30 | 0x200, 30 + 7},         // row 6: loss 7
        {1500, 10, 36, true, 11, 1, 30 | 0x200, 30 + 36 + 5},  // row 7: 27 from state 7; 36 -> code of 12
        {350, 20, 39, true, 7, 1, 30 | 0xC0, 30 + 39 + 24},   // row 5, type 3: code of 15
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz state " << c.state);
        // The lookups chain: frequency to band, band to LNA row, row and state to an entry. The
        // entry's attenuation then sets the attenuator, and the whole entry feeds the gain word
        // and the total.
        const int band = bandNumberFor(c.mhz);
        const LnaEntry e = lnaGainReduction(lnaRowOf(band), c.state);
        EXPECT_EQ(e.attenuationDb, c.db);
        EXPECT_EQ(e.lnaOffLossDb != 0, c.lnaOff);
        const AttenuatorSetting a = attenuatorFor(band, e.attenuationDb);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.rangeBit, c.range);
        EXPECT_EQ(gainWord(band, 30, e), c.word);
        EXPECT_EQ(totalGainReduction(band, 30, e), c.total);
    }
}

// The range bit drops between states 8 and 9, so the code jumps from 4 back up to 15 although the
// attenuation grows by just 1 dB. State 25 lies past the last valid HDR state and reads the same
// 60 dB as state 21.
TEST(RspdxGain, HdrStates) {
    const struct {
        int state;
        int db;
        int code;
        int range;
    } cases[] = {{0, 0, 15, 1}, {8, 24, 4, 1}, {9, 25, 15, 0}, {10, 27, 14, 0}, {20, 57, 1, 0}, {21, 60, 0, 0},
                 {25, 60, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const LnaEntry e = hdrLnaGainReduction(c.state);
        EXPECT_EQ(e.attenuationDb, c.db);
        const AttenuatorSetting a = hdrAttenuatorFor(e.attenuationDb);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.rangeBit, c.range);
    }
}

TEST(RspdxGain, CurveSetsHoldTheirMeasuredRows) {
    const struct {
        bool isR2;
        int row;
        // Column 0 of a row holds the frequency and column n + 1 the gain at LNA state n, which
        // puts state 27 in column 28.
        float mhz, s0, s1, s2, s27;
    } cases[] = {
        {false, 0, 0.0f, 97.9f, 94.9f, 92.0f, 38.8f},
        {false, 40, 300.0f, 104.6f, 101.8f, 99.0f, 20.9f},
        {true, 0, 0.0f, 94.2f, 91.0f, 88.1f, 33.5f},
    };
    for (const auto& c : cases) {
        const GainCurves& curves = gainCurves(c.isR2);
        const auto& r = curves.rows.at(c.row);
        EXPECT_FLOAT_EQ(r[0], c.mhz);
        EXPECT_FLOAT_EQ(r[1], c.s0);
        EXPECT_FLOAT_EQ(r[2], c.s1);
        EXPECT_FLOAT_EQ(r[3], c.s2);
        EXPECT_FLOAT_EQ(r[28], c.s27);
    }
    EXPECT_EQ(gainCurves(false).rowCount, 73);
    EXPECT_EQ(gainCurves(true).rowCount, 76);
    // Entry 13 counts the HDR rows, which start after the rows of the 13 groups before it.
    EXPECT_EQ(gainCurves(false).counts[13], 7);
    EXPECT_EQ(gainCurves(true).counts[13], 10);
}

TEST(RspdxGain, FiguresAtAQuotedRowAndTheirTerms) {
    // 300 MHz sits on RSPdx row 40: zero-IF at 1536 kHz bandwidth gives -3.5 dB.
    GainFigures f = gainFigures(false, 1536, 0, false, 20, 40, 300.0, 0, false, false);
    // State 0's curve value less the bandwidth term and the gRdB of 40: 61.1 dB.
    EXPECT_NEAR(f.current, 104.6 - 3.5 - 40, 1e-3);
    // The maximum swaps the gRdB for the minimum reduction passed in, 20, giving 81.1 dB.
    EXPECT_NEAR(f.maximum, 104.6 - 3.5 - 20, 1e-3);
    // The minimum takes state 27's column and a reduction of 59, whatever state and gRdB were
    // passed: -41.6 dB.
    EXPECT_NEAR(f.minimum, 20.9 - 3.5 - 59, 1e-3);
    // The DAB notch takes its loss, antenna C its slope above 30 MHz.
    const GainFigures notch = gainFigures(false, 1536, 0, false, 20, 40, 300.0, 0, true, false);
    // The calls differ in one flag, so the curve, bandwidth and gRdB terms cancel and the notch
    // loss is left.
    EXPECT_NEAR(f.current - notch.current, dabNotchLossDb(300.0), 1e-3);
    const GainFigures c = gainFigures(false, 1536, 0, false, 20, 40, 300.0, 0, false, true);
    // At 300 MHz the slope comes to 0.275 - 3.93 = -3.655 dB, a loss.
    EXPECT_NEAR(c.current - f.current, 0.275 - 0.0131 * 300.0, 1e-3);
    EXPECT_NEAR(dabNotchLossDb(190.0), 63.7, 1e-9);
    EXPECT_NEAR(dabNotchLossDb(330.0), 1.7, 1e-9);
}

TEST(RspdxGain, HdrFiguresReadEachModelsOwnRows) {
    // At 0 MHz the first HDR row of each set is read exactly.
    for (const bool r2 : {false, true}) {
        const GainCurves& curves = gainCurves(r2);
        // Curve rows are stored group after group, so the counts of groups 0 to 12 add up to the
        // index of the first HDR row.
        int first = 0;
        for (int k = 0; k < 13; ++k) first += curves.counts[k];
        const GainFigures f = hdrGainFigures(r2, 0, true, 0);
        // A fixed 6.5 dB comes off both figures and, unlike outside HDR, no tuner gain reduction
        // is subtracted.
        EXPECT_NEAR(f.current, curves.rows[first][1] - 6.5, 1e-3);
        EXPECT_NEAR(f.minimum, curves.rows[first][28] - 6.5, 1e-3);
    }
    EXPECT_NE(hdrGainFigures(false, 1000000, true, 3).current, hdrGainFigures(true, 1000000, true, 3).current);
}

}  // namespace
}  // namespace zovizid::device::rspdx
