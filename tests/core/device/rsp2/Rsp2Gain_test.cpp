// The RSP2's LNA states, gain settings and gain figures.
#include "core/device/rsp2/Rsp2Gain.h"

#include <gtest/gtest.h>

namespace zovizid::device::rsp2 {
namespace {

TEST(Rsp2Gain, LnaStatesByGroupAndPort) {
    const struct {
        int group;
        bool amPort;
        int highest;  // the highest valid state
    } cases[] = {{0, false, 8}, {0, true, 4}, {1, false, 8}, {2, true, 8}, {3, true, 8}, {4, false, 5}, {5, false, 5}};
    for (const auto& c : cases) {
        for (int s = 0; s <= 9; ++s) {
            EXPECT_EQ(lnaStateValid(s, c.group, c.amPort), s <= c.highest) << c.group << " " << c.amPort << " " << s;
        }
    }
}

TEST(Rsp2Gain, SettingsOfTheWorkedCases) {
    const struct {
        int group;
        bool amPort;
        int lna;
        int word;      // for gRdB 30
        int totalDb;
        uint8_t attenuatorCode;
    } cases[] = {
        {0, false, 8, 30 + 0x100 + 0xC0, 21 + 30 + 19 + 24, 0x14},
        {1, false, 8, 30 + 0x100 + 0x200, 21 + 30 + 19 + 24, 0x14},
        {0, true, 3, 30 + 0xC0, 30 + 18, 0x38},
        {0, true, 1, 30 + 0x40, 30 + 6, 0x38},
        {0, true, 2, 30 + 0x80, 30 + 12, 0x38},
        {5, false, 2, 30, 10 + 30, 0x14},
        {5, false, 3, 30, 11 + 30, 0x24},
        {5, false, 4, 30 + 0x200, 14 + 30 + 5, 0x34},
        {4, false, 1, 30 + 0x200, 30 + 7, 0x38},
        {3, true, 4, 30, 30 + 24, 0x38},  // the AM port counts B as it is above 60 MHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " AM " << c.amPort << " state " << c.lna);
        const GainSetting s = gainSetting(c.group, c.amPort, 30, c.lna);
        EXPECT_EQ(s.word, c.word);
        EXPECT_EQ(s.totalReduction, c.totalDb);
        EXPECT_EQ(attenuatorCode(s.attenuatorDb), c.attenuatorCode);
    }
}

// The measured rows come back at their frequencies (200 kHz bandwidth at
// zero IF: -3.5 dB; gRdB 0, minGr 0).
TEST(Rsp2Gain, QuotedRowsAndExtrapolation) {
    const struct {
        float mhz;
        bool amPort;
        float state0, state8;
    } rows[] = {
        {0, false, 121.11f, 60.0f},   {60, false, 123.88f, 61.2f},  {420, false, 123.69f, 83.24f},
        {2000, false, 103.25f, 63.71f}, {0, true, 108.85f, 72.85f},
    };
    for (const auto& r : rows) {
        const common::rsp::GainFigures f = gainFigures(200, 0, false, 0, 0, 8, r.mhz, r.amPort);
        EXPECT_NEAR(f.maximum, r.state0 - 3.5f, 1e-3) << r.mhz;
        EXPECT_NEAR(f.current, r.state8 - 3.5f, 1e-3) << r.mhz;
        EXPECT_NEAR(f.minimum, r.state8 - 3.5f - 59.0f, 1e-3) << r.mhz;
    }
    // Above the last row the last pair is extended, not clamped.
    const common::rsp::GainFigures at2000 = gainFigures(200, 0, false, 0, 0, 0, 2000.0f, false);
    const common::rsp::GainFigures at2100 = gainFigures(200, 0, false, 0, 0, 0, 2100.0f, false);
    const common::rsp::GainFigures at1900 = gainFigures(200, 0, false, 0, 0, 0, 1900.0f, false);
    EXPECT_NEAR(at2100.current - at2000.current, at2000.current - at1900.current, 1e-3);
    // The offsets: low IF and the 3 dB of a low-IF mode.
    const common::rsp::GainFigures lowIf = gainFigures(1536, 1620, true, 0, 0, 0, 100.0f, false);
    const common::rsp::GainFigures zeroIf = gainFigures(1536, 0, false, 0, 0, 0, 100.0f, false);
    EXPECT_NEAR(zeroIf.current - lowIf.current, 6.0f, 1e-3);
}

}  // namespace
}  // namespace zovizid::device::rsp2
