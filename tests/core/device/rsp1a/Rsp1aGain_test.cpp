/*
 * Checks the gain arithmetic as pure functions, with no device I/O. The tests first turn an RF
 * into a band record, then pass that record with the hardware type to the functions that build the
 * tuner gain code, the attenuator and band bits and the valid LNA range. The last test works on
 * the reported gain figures instead and compares results pairwise, so it depends on differences
 * rather than absolute levels.
 */
#include "core/device/rsp1a/Rsp1aGain.h"

#include <gtest/gtest.h>

namespace zovizid::device::rsp1a {
namespace {

// Builds the record with LO mode 1 at 120 MHz. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value, so a failed lookup is reported and the
// record is still returned.
common::rsp::BandRecord bandFor(double rfHz) {
    common::rsp::BandRecord b;
    EXPECT_EQ(common::rsp::frontEndForRf(1, 120000000, b, rfHz), 0);
    return b;
}

// total is the tuner reduction plus the LNA part in dB: in the first row 40 + 57 = 97. code keeps
// gRdB in its low bits and ORs the LNA and mixer bits above it.
struct GainCase {
    uint8_t hw;
    double rfHz;
    int32_t gRdB, lna;
    int32_t code, total;
    uint8_t atten;
    bool flag;
};

TEST(Rsp1aGain, CodesAndReductions) {
    const GainCase cases[] = {
        {kHwRsp1a, 100e6, 40, 8, 40 | 0x100, 97, 0x60, true},
        {kHwRsp1a, 30e6, 30, 5, 30 | 0xC0, 72, 0x60, false},  // band 0: LNA off in bits 6 and 7
        {kHwRsp1a, 500e6, 30, 9, 30 | 0x100 | 0x200, 94, 0x60, true},
        {kHwRsp1a, 1500e6, 20, 3, 20, 40, 0xE0, true},
        {kHwRsp1, 100e6, 20, 3, 20 | 0x100 | 0x200, 63, 0xE0, false},
        {kHwRsp1, 300e6, 20, 1, 20 | 0xC0, 44, 0xE0, false},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.rfHz);
        const auto band = bandFor(c.rfHz);
        EXPECT_EQ(gainCode(c.hw, band, c.gRdB, c.lna), c.code);
        EXPECT_EQ(totalGainReduction(c.hw, band, c.gRdB, c.lna), c.total);
        const LnaTriple t = lnaTriple(c.hw, band, c.lna);
        EXPECT_EQ(attenuatorBits(t.lnaDb), c.atten);
        EXPECT_EQ(attenuatorFlag(t.lnaDb), c.flag);
    }
}

TEST(Rsp1aGain, ValidLnaStatesPerBand) {
    EXPECT_FALSE(lnaStateValid(kHwRsp1a, bandFor(30e6), 7));
    EXPECT_TRUE(lnaStateValid(kHwRsp1a, bandFor(30e6), 6));
    EXPECT_FALSE(lnaStateValid(kHwRsp1a, bandFor(1500e6), 9));
    EXPECT_TRUE(lnaStateValid(kHwRsp1a, bandFor(500e6), 9));
    EXPECT_FALSE(lnaStateValid(kHwRsp1, bandFor(100e6), 4));
    // 60 is one past the largest reduction even with a minimum of 0, and 19 is one below a minimum
    // of 20.
    EXPECT_FALSE(gainParamsValid(kHwRsp1a, bandFor(100e6), 60, 0, 0));
    EXPECT_FALSE(gainParamsValid(kHwRsp1a, bandFor(100e6), 19, 20, 0));
    // The limit takes no band, so its result can still be invalid for one: 9 passes at 500 MHz but
    // not at 1500 MHz.
    EXPECT_EQ(limitLnaState(kHwRsp1a, 12), 9);
    EXPECT_EQ(limitLnaState(kHwRsp1, 12), 3);
}

TEST(Rsp1aGain, BandBits) {
    const struct {
        double rf;
        uint8_t bits;
    } cases[] = {{1e6, 0},    {5e6, 2},   {20e6, 1},   {40e6, 3},  {100e6, 4},  {200e6, 20},
                 {280e6, 16}, {350e6, 8}, {400e6, 24}, {500e6, 4}, {1500e6, 20}};
    // Different bands may share a value: 100 and 500 MHz both give 4. The values fit in five bits.
    for (const auto& c : cases) EXPECT_EQ(bandGpioBits(bandFor(c.rf)), c.bits) << c.rf;
}

TEST(Rsp1aGain, FiguresFollowGainAndNotch) {
    const auto plain = gainFiguresFor(kHwRsp1a, 200, 0, false, 0, 40, 200.0f, 0, false);
    const auto more = gainFiguresFor(kHwRsp1a, 200, 0, false, 0, 50, 200.0f, 0, false);
    const auto notch = gainFiguresFor(kHwRsp1a, 200, 0, false, 0, 40, 200.0f, 0, true);
    const auto rsp1 = gainFiguresFor(kHwRsp1, 200, 0, false, 0, 40, 200.0f, 0, true);
    EXPECT_NEAR(plain.current - more.current, 10.0f, 1e-4);
    EXPECT_NEAR(plain.current - notch.current, dabNotchLoss(200.0f), 1e-4);
    EXPECT_GT(dabNotchLoss(200.0f), 20.0);
    // The RSP1 has no DAB notch.
    EXPECT_NEAR(rsp1.current, gainFiguresFor(kHwRsp1, 200, 0, false, 0, 40, 200.0f, 0, false).current, 1e-6);
}

}  // namespace
}  // namespace zovizid::device::rsp1a
