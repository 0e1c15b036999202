// The FC0012 and FC0013 drivers against the emulated chips: the PLL
// registers, the VCO switch, the FC0013 front end and both gain rules.
#include "core/device/rtlsdr/FC001x.h"

#include <gtest/gtest.h>

#include "core/device/rtlsdr/TunerRig.h"

namespace zovizid::device::rtlsdr::test {
namespace {

struct Fc001xRig : TunerRig {
    explicit Fc001xRig(bool fc0013) : TunerRig(fc0013 ? "RTL-FC0013" : "RTL-FC0012") { open(); }
    vs_sim::SimFc001xChip& fc() { return dynamic_cast<vs_sim::SimFc001xChip&>(chip()); }
};

TEST(Fc001xInit, WritesEachChipsImage) {
    const uint8_t fc0012[] = {0x05, 0x10, 0x00, 0x00, 0x0F, 0x00, 0x20, 0xFF, 0x6E, 0xB8, 0x82,
                              0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x04};
    const uint8_t fc0013[] = {0x09, 0x16, 0x00, 0x00, 0x17, 0x02, 0x2A, 0xFF, 0x6E, 0xB8, 0x82,
                              0xFE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x01};
    for (bool is13 : {false, true}) {
        Fc001xRig r(is13);
        EXPECT_EQ(r.core.tunerType(), is13 ? TunerType::FC0013 : TunerType::FC0012);
        for (int reg = 0x01; reg <= 0x15; ++reg)
            EXPECT_EQ(r.chip().reg(static_cast<uint8_t>(reg)), (is13 ? fc0013 : fc0012)[reg - 1])
                << is13 << " " << reg;
        // Only the FC0012 boards use GPIO 6 (as an output).
        EXPECT_EQ(r.rig.dongle->gpioEnable() & 0x40, is13 ? 0 : 0x40);
    }
}

TEST(Fc001xTuning, MultiplierChangesAtTheBandEdge) {
    struct Case {
        uint32_t hz;
        const char* trace;
    };
    // 37,083,999 Hz: multiplier 96, VCO 3.56 GHz (the high one); 37,084,000
    // Hz: multiplier 64, VCO 2.37 GHz with the fraction past one half
    // (rounded up, and xin made negative).
    const Case cases[] = {
        {37'083'999,
         "IC6<0107 IC6<021E IC6<031D IC6<0401 IC6<0587 IC6<06A8 IC6<0E80 IC6<0E00 IC6<0E00 IC6<0E iC6/1"},
        {37'084'000,
         "IC6<0105 IC6<0214 IC6<03E8 IC6<04AC IC6<0587 IC6<06A2 IC6<0E80 IC6<0E00 IC6<0E00 IC6<0E iC6/1"},
    };
    for (const Case& c : cases) {
        Fc001xRig r(false);
        int result = 1;
        EXPECT_EQ(joined(r.coreTraffic([&] { result = r.core.setCenterFreq(c.hz); })), c.trace) << c.hz;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r.core.freq(), c.hz);
    }
    // The FC0013 tunes through the same procedure with its own band values.
    for (const auto& [hz, reg05, reg06] :
         {std::tuple{37'083'999u, 0x87, 0xA8}, std::tuple{37'084'000u, 0x07, 0xA2}}) {
        Fc001xRig r(true);
        ASSERT_EQ(r.core.setCenterFreq(hz), 0);
        EXPECT_EQ(r.chip().reg(0x05), reg05) << hz;
        EXPECT_EQ(r.chip().reg(0x06), reg06) << hz;
        EXPECT_EQ(r.chip().reg(0x01), hz == 37'083'999u ? 0x07 : 0x05) << hz;
    }
}

TEST(Fc001xTuning, BandwidthBits) {
    const std::pair<uint32_t, uint8_t> cases[] = {
        {6'000'000, 0xA0}, {7'000'000, 0x60}, {8'000'000, 0x20}, {0, 0x20}};
    for (const auto& [bw, bits] : cases) {
        Fc001xRig r(false);
        int result = 1;
        r.traffic([&] { result = fc0012_set_freq(&r.core, 100'000'000, bw); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r.chip().reg(0x06) & 0xF0, bits) << bw;
    }
}

TEST(Fc001xTuning, VcoSwitchesWhenTheChipAsksForIt) {
    struct Case {
        uint32_t hz;  // 37,083,999 runs the high VCO, 37,084,000 the low one
        uint8_t readback;
        uint8_t reg06;
        bool switched;
    };
    const Case cases[] = {
        {37'083'999, 0x3D, 0xA0, true},   // 61 > 60: down to the low VCO
        {37'083'999, 0x3C, 0xA8, false},  // 60 stays
        {37'083'999, 0x00, 0xA8, false},
        {37'084'000, 0x00, 0xAA, true},  // nothing in bits 5..1: up to the high VCO
        {37'084'000, 0x01, 0xAA, true},  // bit 0 does not count
        {37'084'000, 0x02, 0xA2, false},
    };
    for (const Case& c : cases) {
        Fc001xRig r(false);
        r.fc().setVcoReadback(c.readback);
        const auto writes =
            TunerRig::writesOf(r.coreTraffic([&] { EXPECT_EQ(r.core.setCenterFreq(c.hz), 0); }));
        EXPECT_EQ(r.chip().reg(0x06), c.reg06) << c.hz << " " << int(c.readback);
        char tail[32];
        std::snprintf(tail, sizeof tail, "IC6<06%02X IC6<0E80 IC6<0E00", c.reg06);
        const std::string last3 = writes.size() >= 3 ? joined({writes.end() - 3, writes.end()}) : "";
        EXPECT_EQ(last3 == tail, c.switched) << last3;
    }
}

TEST(Fc001xTuning, Fc0013FrontEndFollowsTheFrequency) {
    struct Case {
        uint32_t hz;
        uint8_t reg1dBits, reg07Bit4, reg14Top, reg11Bit2;
    };
    const Case cases[] = {
        {55'000'000, 0x1C, 0x10, 0x00, 0x04},  // multiplier 64 sets 0x11 bit 2
        {60'000'000, 0x1C, 0x10, 0x00, 0x00},  {180'000'000, 0x18, 0x10, 0x00, 0x00},
        {210'000'000, 0x08, 0x10, 0x00, 0x00}, {299'999'999, 0x04, 0x10, 0x00, 0x00},
        {300'000'000, 0x1C, 0x00, 0x40, 0x00},
    };
    for (const Case& c : cases) {
        Fc001xRig r(true);
        // Bits the front end must keep, and the bits it switches set the other way.
        r.chip().setReg(0x1D, static_cast<uint8_t>(0xE3 | (~c.reg1dBits & 0x1C)));
        r.chip().setReg(0x07, static_cast<uint8_t>(0x2A | (c.reg07Bit4 ^ 0x10)));
        r.chip().setReg(0x14, static_cast<uint8_t>(0x1F | (c.reg14Top ^ 0xE0)));
        r.chip().setReg(0x11, static_cast<uint8_t>(0xA0 | (c.reg11Bit2 ^ 0x04)));
        ASSERT_EQ(r.core.setCenterFreq(c.hz), 0) << c.hz;
        EXPECT_EQ(r.chip().reg(0x1D), 0xE3 | c.reg1dBits) << c.hz;
        EXPECT_EQ(r.chip().reg(0x07), 0x2A | c.reg07Bit4) << c.hz;
        EXPECT_EQ(r.chip().reg(0x14), 0x1F | c.reg14Top) << c.hz;
        EXPECT_EQ(r.chip().reg(0x11), 0xA0 | c.reg11Bit2) << c.hz;
    }
}

TEST(Fc001xGain, EachChipsGainRule) {
    struct Case {
        bool fc0013;
        int gain;
        uint8_t code;
    };
    const Case cases[] = {
        {true, -63, 0x04},  // the first of the two -63 entries
        {true, 200, 0x10},  {true, -200, 0x02}, {true, -99, 0x02},  {true, -62, 0x07},
        {true, 197, 0x10},  {true, 59, 0x0E},  // the first entry at least as high
        {false, 70, 0x00},  {false, 71, 0x08},  {false, -41, 0x02}, {false, -40, 0x00},
        {false, 178, 0x08}, {false, 179, 0x17}, {false, 191, 0x17}, {false, 192, 0x10},
    };
    for (const Case& c : cases) {
        Fc001xRig r(c.fc0013);
        const uint8_t reg = c.fc0013 ? 0x14 : 0x13;
        r.chip().setReg(reg, 0xFF);
        EXPECT_EQ(r.core.setTunerGain(c.gain), 0);
        EXPECT_EQ(r.chip().reg(reg), 0xE0 | c.code) << c.fc0013 << " " << c.gain;
    }
    // A register that cannot be read keeps no bits; the gain is still
    // written, and only the FC0013 reports the failed read.
    for (bool is13 : {false, true}) {
        Fc001xRig r(is13);
        const uint8_t reg = is13 ? 0x14 : 0x13;
        r.chip().setReg(reg, 0xFF);
        r.chip().setNackRegister(reg, true);
        EXPECT_EQ(r.core.setTunerGain(71), is13 ? -1 : 0);
        EXPECT_EQ(r.chip().reg(reg), 0x08) << is13;
    }
}

TEST(Fc001xGain, Fc0013HasNoGainModeEntry) {
    Fc001xRig r(true);
    const auto trace = r.coreTraffic([&] { EXPECT_EQ(r.core.setTunerGainMode(1), 0); });
    EXPECT_TRUE(trace.empty());
}

TEST(Fc001xTuning, FrequenciesThePllCannotMake) {
    struct Case {
        bool fc0013;
        uint32_t hz;
    };
    const Case cases[] = {
        {false, 10'000'000},     // divider too small
        {false, 1'000'000'000},  // divider too large
        {true, 10'000'000},
        // A VCO above 4.29 GHz, which wrapped in 32 bits into a valid one.
        {false, 1'500'000'000},
        {true, 3'000'000'000},
    };
    for (const Case& c : cases) {
        Fc001xRig r(c.fc0013);
        r.stderrText.clear();
        int result = 0;
        const auto writes = TunerRig::writesOf(r.coreTraffic([&] { result = r.core.setCenterFreq(c.hz); }));
        EXPECT_EQ(result, -1) << c.hz;
        EXPECT_EQ(r.core.freq(), 0u);
        char message[96];
        std::snprintf(message, sizeof message, "[%s] no valid PLL combination found for %u Hz!\n",
                      c.fc0013 ? "FC0013" : "FC0012", c.hz);
        EXPECT_EQ(r.stderrText, message);
        for (const auto& w : writes) {
            const int reg = std::stoi(w.substr(4, 2), nullptr, 16);
            EXPECT_FALSE(reg >= 0x01 && reg <= 0x06) << w << " at " << c.hz;
        }
    }
}

TEST(Fc001xTuning, Fc0012SwitchesGpio6Above300MHz) {
    const std::pair<uint32_t, uint8_t> cases[] = {
        {300'000'001, 0x40}, {300'000'000, 0x00}, {500'000'000, 0x40}, {100'000'000, 0x00}};
    Fc001xRig r(false);
    for (const auto& [hz, bit] : cases) {
        ASSERT_EQ(r.core.setCenterFreq(hz), 0) << hz;
        EXPECT_EQ(r.rig.dongle->gpioOutput() & 0x40, bit) << hz;
    }
}

TEST(Fc001xFurtherOperations, Fc0013RegisterOperations) {
    Fc001xRig r(true);
    r.core.setI2cRepeater(true);
    struct Case {
        uint8_t reg10;
        int delta;
        uint8_t result;
    };
    // The register reads back 0 after its clear in the emulation: the low
    // nibble is what the delta makes of 0.
    const Case cases[] = {{0x0F, 3, 3}, {0x0F, -1, 0}, {0x0F, 20, 15}};
    for (const Case& c : cases) {
        r.chip().setReg(0x10, c.reg10);
        EXPECT_EQ(fc0013_adjust_reg10(&r.core, c.delta), 0);
        EXPECT_EQ(r.chip().reg(0x10), c.result) << c.delta;
        EXPECT_EQ(r.chip().reg(0x0D), 0x11);
    }
    EXPECT_EQ(fc0013_reset_reg10(&r.core), 0);
    EXPECT_EQ(r.chip().reg(0x0D), 0x01);
    EXPECT_EQ(r.chip().reg(0x10), 0x00);
    EXPECT_EQ(fc0013_set_reg0d_bit3(&r.core, 1), 0);
    EXPECT_EQ(r.chip().reg(0x0D), 0x09);
    EXPECT_EQ(r.chip().reg(0x13), 0x0A);
    EXPECT_EQ(fc0013_set_reg0d_bit3(&r.core, 0), 0);
    EXPECT_EQ(r.chip().reg(0x0D), 0x01);
    r.chip().setNackRegister(0x0D);
    EXPECT_EQ(fc0013_set_reg0d_bit3(&r.core, 1), -1);
    EXPECT_EQ(r.chip().reg(0x13), 0x0A) << "the second write still goes out";
    r.core.setI2cRepeater(false);
}

// Faults found in the driver as first described.
TEST(Fc001xFaults, ACrystalCorrectedToNothingDoesNotDivideByZero) {
    Fc001xRig r(false);
    ASSERT_EQ(r.core.setCenterFreq(100'000'000), 0);
    r.stderrText.clear();
    r.coreTraffic([&] { EXPECT_NE(r.core.setFreqCorrection(-1e6), 0); });
    EXPECT_EQ(r.core.freq(), 0u);
    EXPECT_EQ(r.stderrText, "[FC0012] no valid PLL combination found for 100000000 Hz!\n");
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
