// The RSPduo's tuner arithmetic at the edges its tables and modes draw.
#include "core/device/rspduo/RspDuoTuning.h"

#include <gtest/gtest.h>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rspduo/RspDuoGainFigures.h"

namespace zovizid::device::rspduo {
namespace {

// Calls the tuner functions with fixed inputs and compares the answers with expected constants or,
// for the band word, with the shared RSP function's answer for the same input. The tests share no
// state, so they can run in any order. Those with many inputs walk a local array of rows under
// SCOPED_TRACE, which names the failing row. Gain is checked at three levels: the control word and
// attenuation of an LNA state, the limits on states and reduction, and the resulting gain figures.
TEST(RspDuoTuning, IfModeInMasterAndSlaveModeIsOneFixedLowIf) {
    const struct {
        uint32_t mode;
        bool is8192;
        double fsHz;
        int32_t bw;
        uint8_t code;
        uint32_t value;
        // These do not follow from code and value: the slave rows all give 3 and 2, yet narrowing
        // to 600 turns the second entry from 1 to 0.
        uint32_t second0, second1;
    } cases[] = {
        {kModeSlave, false, 8e6, 5000, 3, 2, 1, 1},   {kModeSlave, false, 8e6, 1536, 3, 2, 1, 1},
        {kModeSlave, false, 8e6, 600, 3, 2, 1, 0},    {kModeMaster, false, 6e6, 1536, 2, 0, 3, 0},
        {kModeMaster, true, 6e6, 1536, 3, 2, 1, 0},   {kModeMaster, true, kRate8192Hz, 5000, 3, 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fs " << c.fsHz << " bw " << c.bw);
        // The IF argument is 0 in every row and the answer is still valid. The is8192 flag
        // outweighs the rate: at 6 MHz it changes the master code from 2 to 3.
        const IfModeAnswer a = ifModeValid(c.bw, 0, c.mode, c.is8192, c.fsHz);
        EXPECT_TRUE(a.valid);
        EXPECT_EQ(a.ifCode, c.code);
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(a.second[0], c.second0);
        EXPECT_EQ(a.second[1], c.second1);
    }
    // Outside master and slave mode the tuner's own IF decides.
    EXPECT_FALSE(ifModeValid(1536, 0, kModeSingle, false, 6e6).valid);
    EXPECT_TRUE(ifModeValid(1536, 1620, kModeDual, false, 6e6).valid);
}

TEST(RspDuoTuning, IfAndOutputRateByMode) {
    EXPECT_EQ(ifKhzForMode(0, kModeMaster, false, 8e6), 2048);
    EXPECT_EQ(ifKhzForMode(0, kModeMaster, false, 6e6), 1620);
    EXPECT_EQ(ifKhzForMode(0, kModeMaster, true, 6e6), 2048);
    EXPECT_EQ(ifKhzForMode(450, kModeSingle, false, 6e6), 450);
    EXPECT_EQ(ifKhzForMode(1620, kModeDual, false, 8e6), 1620);
    EXPECT_EQ(ifOutputRate(1536, 0, kModeSlave, true, kRate8192Hz), 2048000.0);
    // Not a plain division: a quarter of 6 MHz would be 1.5 MHz, whereas the 8 MHz case below does
    // give its quarter, 2 MHz.
    EXPECT_EQ(ifOutputRate(1536, 0, kModeSlave, false, 6e6), 1580000.0);
    EXPECT_EQ(ifOutputRate(1536, 0, kModeMaster, false, 8e6), 2000000.0);
    EXPECT_EQ(ifOutputRate(1536, 1620, kModeSingle, false, 6e6), 1580000.0);
}

TEST(RspDuoTuning, SynthesiserWordsAndCorrection) {
    uint32_t w[5] = {};
    // Fatal on failure, because the word checks below mean nothing if no words were formed.
    ASSERT_EQ(common::rsp::rfSynthWordRaw(w, 100e6), 0);
    // 100 MHz over 96 MHz is about 1.04, so the whole part is 1.
    EXPECT_EQ(w[2], 1u);
    EXPECT_EQ(w[3], 125u);
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[0], 3u);
    // Packs two of the other words again: w[2] from bit 16 up, w[3] in bits 4 to 15, and 2 in the
    // low four bits, 67538 in all.
    EXPECT_EQ(w[1], ((1u * 4096 + 125) * 16) + 2);
    EXPECT_EQ(common::rsp::rfSynthWordRaw(w, 95e6), 1);  // INT 0
    // Here the whole part would be 64, refused with the same return value as 0.
    EXPECT_EQ(common::rsp::rfSynthWordRaw(w, 64 * 96e6), 1);
    common::rsp::BandRecord band;
    band.loOffsetHz = 0.0;
    // A zero correction still scales slightly: 100 MHz comes out 0.1 Hz low.
    EXPECT_DOUBLE_EQ(common::rsp::correctedRf(band, 100e6, 0.0, 0.0), 100e6 * 0.999999999);
    // 10 ppm takes off 1000 Hz and the offset puts it back, giving 100 MHz; the tiny factor of the
    // zero case must not appear as well.
    EXPECT_DOUBLE_EQ(common::rsp::correctedRf(band, 100e6, 10.0, 1000.0), 100e6 * (1 - 10e-6) + 1000.0);
    band.loOffsetHz = 5.0;
    // The band's offset is added after scaling, so it stays a full 5 Hz.
    EXPECT_DOUBLE_EQ(common::rsp::correctedRf(band, 100e6, 10.0, 0.0), 5.0 + 100e6 * (1 - 10e-6));
}

TEST(RspDuoTuning, LnaGainEntries) {
    const struct {
        int32_t band;
        uint32_t tuner;
        int32_t amPort, gRdB, lna;
        // The reduction stays below 0x40, so the switch bits add on top without a carry. The total
        // is lnaDb plus the reduction plus any further stages: band 1 gives 38 + 20 + 19 = 77.
        uint32_t word, total, lnaDb;
    } cases[] = {
        {0, 1, 1, 40, 3, 40 + 0xC0, 58, 0},               // AM port: attenuation 18, its bits 0xC0
        {0, 1, 1, 40, 1, 40 + 0x40, 46, 0},               // AM port: 6 dB
        {4, 1, 0, 30, 9, 30 + 0x100 + 0x200, 94, 38},     // 38 + 30 + 19 + 7
        {0, 2, 1, 40, 5, 40 + 0xC0, 18 + 40 + 24, 18},    // tuner 2 never uses the AM port
        {3, 1, 0, 20, 9, 20 + 0xC0, 38 + 20 + 24, 38},    // band 3 with attenuation: 24 dB and 0xC0
        {1, 1, 0, 20, 8, 20 + 0x100, 38 + 20 + 19, 38},
        {2, 2, 0, 20, 12, 20, 20, 0},                      // beyond the table: reduction alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << " tuner " << c.tuner << " lna " << c.lna);
        const LnaGainEntry e = lnaGainEntry(c.band, c.tuner, c.amPort, c.gRdB, c.lna);
        EXPECT_EQ(e.controlWord, c.word);
        EXPECT_EQ(e.totalDb, c.total);
        EXPECT_EQ(e.lnaDb, c.lnaDb);
    }
}

TEST(RspDuoTuning, GainAndLnaStateLimits) {
    const struct {
        // minGr is the caller's floor, so 19 fails under 20; 60 fails even with a floor of 0.
        int32_t gRdB, minGr, lna, band;
        uint32_t tuner;
        // For tuner 1 in band 0 the AM port ends the states at 4; tuner 2 accepts state 6 with the
        // flag set or clear.
        int32_t amPort;
        bool valid;
    } cases[] = {
        {30, 20, 9, 4, 1, 0, true},  {30, 20, 9, 5, 1, 0, false}, {19, 20, 0, 4, 1, 0, false},
        {60, 0, 0, 4, 1, 0, false},  {40, 0, 6, 0, 2, 0, true},   {40, 0, 7, 0, 2, 0, false},
        {40, 0, 4, 0, 1, 1, true},   {40, 0, 5, 0, 1, 1, false},  {40, 0, 0, 0, 3, 1, false},
        {40, 0, 6, 0, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gRdB " << c.gRdB << " lna " << c.lna << " band " << c.band << " tuner "
                                        << c.tuner << " AM " << c.amPort);
        EXPECT_EQ(gainValid(c.gRdB, c.minGr, c.lna, c.band, c.tuner, c.amPort), c.valid);
    }
    EXPECT_TRUE(lnaStateValid(9, 4, 1, 0));
    EXPECT_FALSE(lnaStateValid(9, 5, 1, 0));
    EXPECT_FALSE(lnaStateValid(5, 0, 1, 1));
    EXPECT_TRUE(lnaStateValid(6, 0, 2, 1));
    EXPECT_FALSE(lnaStateValid(10, 2, 1, 0));
}

TEST(RspDuoTuning, RangesCodesAndBands) {
    EXPECT_TRUE(isRfInAmRange(60e6));
    EXPECT_FALSE(isRfInAmRange(61e6));
    EXPECT_TRUE(isRfInBand(5, 2000e6));
    EXPECT_FALSE(isRfInBand(6, 100e6));
    EXPECT_FALSE(isRfInBand(1, 59e6));
    EXPECT_EQ(lnaAttenuatorCode(38), 3u);
    EXPECT_EQ(lnaAttenuatorCode(20), 7u);
    EXPECT_EQ(lnaAttenuatorCode(44), 0u);
    EXPECT_TRUE(lnaSecondStage(26));
    EXPECT_FALSE(lnaSecondStage(18));
    // With the 6 and 18 dB rows above, the bits rise by 0x40 per 6 dB; 24 dB does not continue to
    // 0x100 but gives 0.
    EXPECT_EQ(amPortBits(12), 0x80u);
    EXPECT_EQ(amPortBits(24), 0u);
    common::rsp::BandRecord r;
    r.band = 3;
    r.selG = 9;
    EXPECT_EQ(bandSelectCode(r), 24u);
    r.band = 0;
    r.selG = 4;
    EXPECT_EQ(bandSelectCode(r), 3u);
    EXPECT_EQ(lnaGroupWithAmPort(0, 1, 1), 4);
    EXPECT_EQ(lnaGroupWithAmPort(0, 2, 1), 0);
    EXPECT_TRUE(onAmPort(3, 1, 1));
    EXPECT_FALSE(onAmPort(1, 1, 1));
}

// Tuner 1's AM port takes bit 0x800 out of the band word, in front-end
// group 0 only; everything else is the family's word.
TEST(RspDuoTuning, BandWordOnTheAmPort) {
    const struct {
        int32_t band;
        bool amPort, bwOnly;
        bool cleared;
    } cases[] = {
        {0, true, false, true},   {0, true, true, true},    {0, false, false, false},
        {3, true, false, false},  {1, true, false, false},  {5, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << " AM port " << c.amPort << " bw only " << c.bwOnly);
        common::rsp::BandRecord band;
        band.band = c.band;
        const int32_t family = common::rsp::ifBandwidthWord(band, 1536, 0, c.bwOnly);
        const int32_t word = ifBandwidthWordForTuner(band, 1536, 0, c.bwOnly, c.amPort);
        // Comparing whole words also catches a change to any bit other than 0x800.
        EXPECT_EQ(word, c.cleared ? (family & ~0x800) : family);
        if (c.band == 0) {
            // Without this, the cleared rows would still pass if the family's word lost the bit,
            // and would prove nothing.
            EXPECT_EQ(family & 0x800, 0x800);  // set in the family's group-0 word
        }
    }
}

TEST(RspDuoGainFigures, QuotedRowsAndLookup) {
    EXPECT_EQ(rspDuoGainFigures(2).rows.size(), 55u);
    EXPECT_EQ(rspDuoGainFigures(1).rows.size(), 64u);
    // The reference is used after the call returns, so the rows must live in storage that outlasts
    // it.
    const GainRow& t2first = rspDuoGainFigures(2).rows[0];
    EXPECT_FLOAT_EQ(t2first.mhz, 0.0f);
    EXPECT_FLOAT_EQ(t2first.db[4], 55.24f);
    EXPECT_FLOAT_EQ(rspDuoGainFigures(2).rows[54].db[0], 99.34f);
    // Tuner 2 band 4 starts at 60 MHz (rows 7+5+3+3 = 18).
    EXPECT_FLOAT_EQ(rspDuoGainFigures(2).rows[18].mhz, 60.0f);
    EXPECT_FLOAT_EQ(rspDuoGainFigures(2).rows[18].db[8], 62.57f);
    EXPECT_FLOAT_EQ(rspDuoGainFigures(1).rows[55].db[4], 76.02f);  // band 11 at 0 MHz
    EXPECT_FLOAT_EQ(rspDuoGainFigures(1).rows[63].db[9], 65.42f);  // band 12 at 30 MHz

    common::rsp::GainFigures f;
    // Tuner 2 at 60 MHz, zero IF 200 kHz: offset -3.5.
    ASSERT_EQ(gainFigures(2, false, 200, 0, false, 20, 60.0f, 40, 0, false, f), 0);
    EXPECT_NEAR(f.current, 124.91 - 3.5 - 40, 1e-3);
    // The maximum puts the floor of 20 in place of the current reduction of 40: 101.41 against
    // 81.41.
    EXPECT_NEAR(f.maximum, 124.91 - 3.5 - 20, 1e-3);
    // The minimum starts from a different, lower figure and takes the largest reduction, 59,
    // ending at -4.18.
    EXPECT_NEAR(f.minimum, 58.32 - 3.5 - 59, 1e-3);
    // Low IF and a narrow mode take 3 dB each.
    ASSERT_EQ(gainFigures(2, false, 200, 1620, true, 20, 60.0f, 40, 0, false, f), 0);
    EXPECT_NEAR(f.current, 124.91 - 9.5 - 40, 1e-3);
    // The AM port has figures for tuner 1 below 30 MHz only.
    EXPECT_EQ(gainFigures(2, true, 200, 0, false, 0, 1.0f, 40, 0, false, f), 1);
    // The 30 MHz limit is exclusive.
    EXPECT_EQ(gainFigures(1, true, 200, 0, false, 0, 30.0f, 40, 0, false, f), 1);
    // State 9 lies past the AM port's last valid state, 4, yet the call succeeds with 76.02, the
    // db[4] entry read above.
    ASSERT_EQ(gainFigures(1, true, 200, 0, false, 0, 0.0f, 40, 9, false, f), 0);
    EXPECT_NEAR(f.current, 76.02 - 3.5 - 40, 1e-3);
    EXPECT_EQ(bandIndexForMhz(1.99f), 0);
    EXPECT_EQ(bandIndexForMhz(419.0f), 8);
    EXPECT_EQ(bandIndexForMhz(1000.0f), 10);
}

}  // namespace
}  // namespace zovizid::device::rspduo
