/*
 * Checks how a sample rate is turned into a stream format and into the two words that set the ADC
 * clock. The first step picks packet format, samples per packet, clock divider and clock select
 * from the rate and two flags; the second takes a divider and select like these and splits the
 * resulting ratio into an integer and a fraction. The cases sit on and beside the limits, where a
 * changed comparison would pick another row or accept a rate that must be refused with 3.
 */
#include "core/device/common/rsp/StreamFormat.h"

#include <gtest/gtest.h>

namespace zovizid::device::common::rsp {
namespace {

struct FormatCase {
    double fsHz;
    bool ifNotZero;
    bool bulk;
    int32_t result;
    uint8_t packetFormat;
    int32_t formatCode;
    int32_t samplesPerPacket;
    int32_t clockDivider;
    int32_t clockSelect;
};

TEST(StreamFormatForRate, PicksTheRowAndClockForEachRate) {
    // Formats 1 and 3 carry 0x80 in the format code and format 2 does not. The bulk case differs
    // from the plain 8 MHz one only in its packet format, 3 in place of 1.
    const FormatCase cases[] = {
        {2000000, false, false, 0, 2, 20, 252, 16, 4},
        {2013984, false, false, 0, 2, 20, 252, 16, 4},  // the first row's limit is inclusive
        {2100000, false, false, 0, 2, 5, 336, 16, 4},
        {2685312, false, false, 0, 2, 5, 336, 14, 4},
        {6000000, false, false, 0, 1, 20 | 0x80, 252, 6, 5},
        {6100000, false, false, 0, 1, 5 | 0x80, 336, 6, 5},
        {8000000, false, false, 0, 1, 5 | 0x80, 336, 4, 6},
        {8064000, false, false, 0, 1, 37 | 0x80, 384, 4, 6},
        {9206784, false, false, 0, 1, 3092 | 0x80, 504, 4, 7},  // the 384 row's limit is exclusive
        {12083904, false, false, 0, 1, 3092 | 0x80, 504, 4, 7},
        {2000000, true, false, 0, 2, 1044, 504, 16, 4},
        {6000000, true, false, 0, 1, 1044 | 0x80, 504, 6, 5},
        {8000000, false, true, 0, 3, 5 | 0x80, 336, 4, 6},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.fsHz);
        StreamFormat f;
        ASSERT_EQ(streamFormatForRate(c.ifNotZero, c.bulk, f, c.fsHz), c.result);
        EXPECT_EQ(f.packetFormat, c.packetFormat);
        EXPECT_EQ(f.formatCode, c.formatCode);
        EXPECT_EQ(f.samplesPerPacket, c.samplesPerPacket);
        EXPECT_EQ(f.clockDivider, c.clockDivider);
        EXPECT_EQ(f.clockSelect, c.clockSelect);
        EXPECT_DOUBLE_EQ(f.fsMHz, c.fsHz / 1e6);
    }
}

TEST(StreamFormatForRate, RefusesRatesAboveTheLastRow) {
    StreamFormat f;
    // One hertz above the last accepted rate, 12083904, is already refused.
    EXPECT_EQ(streamFormatForRate(false, false, f, 12083905), 3);
    EXPECT_EQ(streamFormatForRate(true, false, f, 20e6), 3);
}

TEST(StreamFormatForRate, SyncLimitIsThirtyMillisecondsBeforeTheWrap) {
    StreamFormat f;
    ASSERT_EQ(streamFormatForRate(false, false, f, 2e6), 0);
    // 30 ms at 2 MHz is 60000 samples; as an unsigned counter value, -60000 is 2^32 - 60000.
    EXPECT_EQ(f.syncLimit, -60000);
    EXPECT_EQ(static_cast<uint32_t>(f.syncLimit), 4294907296u);
}

struct ClockCase {
    int32_t divider, select;
    uint8_t reCal;
    double fsHz, ppm;
    int32_t result, frac, n;
};

TEST(AdcClockWord, SplitsTheRatioIntoIntegerAndTwentyBitFraction) {
    // In the accepted rows the ratio is divider * MHz / 2. For 14 and 2.5 MHz that is 17.5:
    // integer 17 and fraction 0.5 * 2^20 = 0x80000. With 100 ppm, 0.9984 * 2^20 is cut to 1046898.
    // The rate limits of 2 and 10 MHz are inclusive.
    const ClockCase cases[] = {
        {16, 4, 0, 2e6, 0, 0, 0, 16},         {4, 7, 0, 10e6, 0, 0, 0, 20},
        {14, 4, 1, 2.5e6, 0, 0, 0x80000, 17},  // 17.5
        {16, 4, 0, 2e6, 100, 0, 1046898, 15},  // 15.9984: the correction pulls it below 16
        {16, 4, 0, 1999999, 0, 3, 0, 0},      {16, 4, 0, 10000001, 0, 3, 0, 0},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.fsHz);
        int32_t out[2] = {-1, -1};
        ASSERT_EQ(adcClockWord(c.divider, c.select, c.reCal, out, c.fsHz, c.ppm), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(out[0], c.frac);
        // The integer part starts at bit 7 and must stay below 32 to keep clear of reCal at bit
        // 12. The first case gives 16 << 7 | 4 << 14 | 7 << 2 | 3 = 67615.
        EXPECT_EQ(out[1], c.n << 7 | c.reCal << 12 | c.select << 14 | ((c.divider - 2) / 2) << 2 | 3);
    }
}

}  // namespace
}  // namespace zovizid::device::common::rsp
