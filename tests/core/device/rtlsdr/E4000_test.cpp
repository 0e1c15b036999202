// The E4000 driver against the emulated chip: the I2C it sends and what
// lands in the chip's registers.
#include "core/device/rtlsdr/E4000.h"

#include <gtest/gtest.h>

#include "core/device/rtlsdr/TunerRig.h"

namespace zovizid::device::rtlsdr::test {
namespace {

// Runs the driver against an emulated chip and checks return values, the bytes on the bus, the
// registers left behind and the messages on stderr. The rig opens the core as it is built, so a
// test starts after the driver's initialisation. Tests go in through the core's entries or call
// driver functions on the state that e4k() returns. Direct calls that need the bus run inside
// traffic() or between setI2cRepeater(true) and setI2cRepeater(false). Table rows that change the
// chip usually get a fresh rig, because masked writes depend on what a register already holds.
struct E4000Rig : TunerRig {
    E4000Rig() : TunerRig("RTL-E4000") { open(); }
    // Points into the core's own tuner state, so a test can change the crystal, the band or the LO
    // before it calls a driver function.
    E4kState* e4k() { return &core.tunerState().e4k; }
};

TEST(E4000Init, LeavesTheChipInItsStartingState) {
    E4000Rig r;
    ASSERT_EQ(r.core.tunerType(), TunerType::E4000);
    EXPECT_EQ(r.e4k()->i2cAddr, 0xC8);
    EXPECT_EQ(r.e4k()->xtalHz, 28'800'000u);
    // These are final values: a register written more than once shows only its last write. 0x11
    // holds two indexes, mixer 15 in the high nibble and channel 15 in the low one, which makes
    // 0xFF.
    const std::pair<uint8_t, uint8_t> regs[] = {
        {0x00, 0x07}, {0x7A, 0x96}, {0x7F, 0xFE}, {0x86, 0x50}, {0x9F, 0x7F},
        {0xA0, 0x07}, {0x1F, 0x1A}, {0x1A, 0x09},  // manual first, then the chip's own gain control
        {0x20, 0x01}, {0x16, 0x01}, {0x17, 0x12}, {0x11, 0xFF},  // mixer filter 1.9 MHz (15) and channel
                                                                 // filter 1 MHz (15)
        {0x12, 0x1F},                                            // RC filter 2.15 MHz (31), channel filter on
    };
    for (const auto& [reg, value] : regs) EXPECT_EQ(r.chip().reg(reg), value) << std::hex << int(reg);
}

TEST(E4000Tuning, BandTableRowsAtTheirEdge) {
    struct Case {
        uint32_t hz;
        const char* trace;
    };
    // "IC8<0D0F" writes 0x0F to register 0x0D, and "IC8<07 iC8/1" reads one byte of 0x07. At
    // 72,400,000 Hz the divider is 40: 2,896 MHz / 28.8 MHz is 100 (0x64) with 16 MHz left, and 16
    // / 28.8 * 65536 is 36408 (0x8E38), sent low byte first to 0x0A and 0x0B. One hertz lower the
    // divider is 48, which gives 0x78 and 0xAAAA. No write follows the reads of 0x07 and 0x10
    // because the band and filter bits already fit.
    const Case cases[] = {
        {72'399'999,
         "IC8<0D0F IC8<0978 IC8<0AAA IC8<0BAA IC8<7803 IC8<07 iC8/1 IC8<07 iC8/1 IC8<10 iC8/1 IC8<07 iC8/1"},
        {72'400'000,
         "IC8<0D0E IC8<0964 IC8<0A38 IC8<0B8E IC8<7803 IC8<07 iC8/1 IC8<07 iC8/1 IC8<10 iC8/1 IC8<07 iC8/1"},
    };
    for (const Case& c : cases) {
        E4000Rig r;
        // Starts at a value the call must not return, so a call that never ran would fail the
        // check below.
        int result = 1;
        EXPECT_EQ(joined(r.coreTraffic([&] { result = r.core.setCenterFreq(c.hz); })), c.trace) << c.hz;
        EXPECT_EQ(result, 0);
        // The core records the frequency asked for, not the one the PLL reaches, which can be some
        // hertz lower.
        EXPECT_EQ(r.core.freq(), c.hz);
    }
}

TEST(E4000Tuning, BandAndRfFilterFollowTheLo) {
    struct Case {
        uint32_t hz;
        uint32_t band;
        uint8_t reg07Band, reg78, rfFilter;
    };
    // The band number sits in bits 1 and 2 of 0x07, so band 3 reads back as 0x06. 0x78 is 3 for
    // bands 0 to 2 and 0 for band 3.
    const Case cases[] = {
        {100'000'000, 0, 0x00, 0x03, 0},    {200'000'000, 1, 0x02, 0x03, 0},
        {400'000'000, 2, 0x04, 0x03, 2},     // nearest 405 MHz
        {1'000'000'000, 2, 0x04, 0x03, 15},  // above the last centre: the last
        {1'500'000'000, 3, 0x06, 0x00, 6},   // 1490 MHz is 10 MHz off, 1530 MHz 30
    };
    for (const Case& c : cases) {
        E4000Rig r;
        // The low nibble 0x0A is none of the expected indexes, so every row has to write its own,
        // including the 0 of bands 0 and 1.
        r.chip().setReg(0x10, 0x0A);
        ASSERT_EQ(r.core.setCenterFreq(c.hz), 0) << c.hz;
        EXPECT_EQ(r.e4k()->band, c.band) << c.hz;
        EXPECT_EQ(r.chip().reg(0x07) & 0x06, c.reg07Band) << c.hz;
        EXPECT_EQ(r.chip().reg(0x78), c.reg78) << c.hz;
        EXPECT_EQ(r.chip().reg(0x10) & 0x0F, c.rfFilter) << c.hz;
    }
}

TEST(E4000Tuning, RfFilterTieGoesToTheLowerCentre) {
    struct Case {
        uint32_t band;
        uint32_t loHz;
        uint8_t index;
    };
    // At 370,000,000 Hz both centres are 10 MHz away and index 0 wins; one hertz more makes 380
    // MHz the nearer. An LO outside the table takes the end entry: 300 MHz gives 0 and 1.8 GHz
    // gives 15.
    const Case cases[] = {
        {2, 370'000'000, 0},  // halfway between 360 and 380 MHz
        {2, 370'000'001, 1},    {2, 300'000'000, 0}, {3, 1'310'000'000, 0},
        {3, 1'800'000'000, 15}, {1, 370'000'000, 0},  // bands 0 and 1 have no RF filter
    };
    for (const Case& c : cases) {
        E4000Rig r;
        // Index 5 is not expected in any row, and the 3 in the high nibble has to survive the
        // masked write.
        r.chip().setReg(0x10, 0x35);
        r.e4k()->band = c.band;
        // The filter choice takes band and LO from the driver's state, not from arguments, so both
        // are set by hand here in place of a full tune.
        r.e4k()->pll.actualHz = c.loHz;
        int result = 1;
        r.traffic([&] { result = e4k_select_rf_filter(r.e4k()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r.chip().reg(0x10), 0x30 | c.index) << c.loHz << " keeps the upper bits";
    }
    E4000Rig r;
    // Bands run from 0 to 3. The driver functions answer -22 to an argument they refuse, while a
    // failed bus write gives -1.
    r.e4k()->band = 4;
    EXPECT_EQ(e4k_select_rf_filter(r.e4k()), -22);
}

TEST(E4000Tuning, PllThatNeverLocksFailsTheTuneWithItsMessage) {
    E4000Rig r;
    dynamic_cast<vs_sim::SimE4000Chip&>(r.chip()).setLocks(false);
    // Drops what opening the device may have printed, so the exact comparison sees only this
    // tune's message.
    r.stderrText.clear();
    int result = 0;
    const auto trace = r.coreTraffic([&] { result = r.core.setCenterFreq(100'000'000); });
    EXPECT_EQ(result, -1);
    // After a failed tune the core's frequency is 0, although the chip's synthesizer registers
    // have already changed.
    EXPECT_EQ(r.core.freq(), 0u);
    EXPECT_EQ(r.stderrText, "[E4K] PLL not locked for 100000000 Hz!\n");
    EXPECT_EQ(TunerRig::writesOf(trace).front(), "IC8<0D0D") << "the registers are programmed all the same";
}

TEST(E4000Tuning, PllParametersRefuseABadCrystal) {
    E4kPllParams p;
    std::string text =
        vs_test::captureStderr([&] { EXPECT_EQ(e4k_pll_params(&p, 15'999'999, 100'000'000), 0); });
    EXPECT_EQ(text, "[E4K] Fosc 15999999 invalid\n");
    // 30 MHz is still accepted. The function returns the LO really reached: 3,200 MHz / 30 MHz is
    // 106 and 43690/65536 after the fraction is cut, and dividing back by 32 gives 99,999,990 Hz.
    EXPECT_EQ(e4k_pll_params(&p, 30'000'000, 100'000'000), 99'999'990);
    // Above 1.2 GHz: divider 2, no three-phase mixing.
    EXPECT_EQ(e4k_pll_params(&p, 28'800'000, 2'000'000'000), 1'999'999'951);
    // With divider 2 the VCO runs at 4 GHz, or 138 and 58254.2/65536 crystal periods. Cutting the
    // 0.2 costs about 49 Hz, hence the 1,999,999,951 above.
    EXPECT_EQ(p.r, 2);
    EXPECT_EQ(p.reg0D, 0x00);
    EXPECT_EQ(p.threePhase, 0);
    e4k_pll_params(&p, 28'800'000, 100'000'000);
    EXPECT_EQ(p.threePhase, 1);

    E4000Rig r;
    // The zero that the parameter step returns for a bad crystal becomes -22 here, before anything
    // is sent, so the chip keeps its former tuning.
    r.e4k()->xtalHz = 31'000'000;
    int result = 0;
    EXPECT_TRUE(r.traffic([&] { result = e4k_set_freq(r.e4k(), 100'000'000); }).empty());
    EXPECT_EQ(result, -22);
    EXPECT_EQ(r.stderrText, "[E4K] Fosc 31000000 invalid\n");
}

TEST(E4000Filters, NearestBandwidthOfEachFilter) {
    struct Case {
        int filter;
        uint32_t bwHz;
        uint8_t reg, mask, field;
        int chosenHz;  // what the field now reads back as
    };
    // The tables run from wide to narrow, so a tie goes to the wider filter: 3.35 MHz is 50 kHz
    // from both neighbours and takes 3.4 MHz, index 11, which is 0xB0 in the high nibble. Requests
    // beyond either end take the end entry.
    const Case cases[] = {
        {kE4kMixerFilter, 27'000'000, 0x11, 0xF0, 0x00, 27'000'000},  // 27 MHz fills indexes 0-7: the first
        {kE4kMixerFilter, 1'900'000, 0x11, 0xF0, 0xF0, 1'900'000},
        {kE4kMixerFilter, 3'350'000, 0x11, 0xF0, 0xB0, 3'400'000},  // a tie: the lower index
        {kE4kMixerFilter, 100'000'000, 0x11, 0xF0, 0x00, 27'000'000},
        {kE4kRcFilter, 5'500'000, 0x12, 0x1F, 0x00, 5'500'000},
        {kE4kRcFilter, 2'000'000, 0x12, 0x1F, 0x1F, 2'150'000},
        {kE4kChannelFilter, 1'000'000, 0x11, 0x0F, 0x0F, 1'000'000},
        {kE4kChannelFilter, 2'400'000, 0x11, 0x0F, 0x0C, 2'600'000},  // 0.2 MHz off, 1.8 MHz is 0.6
    };
    for (const Case& c : cases) {
        E4000Rig r;
        // Clears the field under test and leaves a pattern in the other bits. With mask 0xF0 the
        // register starts at 0x05, and index 11 must turn it into 0xB5.
        r.chip().setReg(c.reg, static_cast<uint8_t>(0x55 & ~c.mask));
        int result = 1, chosen = 0;
        r.traffic([&] {
            result = e4k_set_if_filter(r.e4k(), c.filter, c.bwHz);
            // The getter reads the chip too, so it has to run in the same traffic() block. It
            // turns the field back into hertz, which checks the table in both directions.
            chosen = e4k_get_if_filter(r.e4k(), c.filter);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r.chip().reg(c.reg), (0x55 & ~c.mask) | c.field) << c.filter << " " << c.bwHz;
        EXPECT_EQ(chosen, c.chosenHz) << c.filter << " " << c.bwHz;
    }
    E4000Rig r;
    EXPECT_EQ(e4k_set_if_filter(r.e4k(), 3, 1'000'000), -22);
    EXPECT_EQ(e4k_get_if_filter(r.e4k(), 3), -22);
}

TEST(E4000Filters, TheEntrySetsAllThreeForABandwidth) {
    E4000Rig r;
    ASSERT_EQ(r.core.setTunerBandwidth(2'400'000), 0);
    // The core entry above needs no help with the repeater, but the getters below are driver
    // calls, so the test opens it for them and closes it afterwards.
    r.core.setI2cRepeater(true);
    // Each filter picks the nearest entry of its own table, so one request gives three widths, and
    // the mixer's is narrower than the 2.4 MHz asked for.
    EXPECT_EQ(e4k_get_if_filter(r.e4k(), kE4kMixerFilter), 2'300'000);
    EXPECT_EQ(e4k_get_if_filter(r.e4k(), kE4kChannelFilter), 2'600'000);
    EXPECT_EQ(e4k_get_if_filter(r.e4k(), kE4kRcFilter), 2'400'000);
    r.core.setI2cRepeater(false);
}

TEST(E4000Gain, LnaTableRefusesValuesItDoesNotHave) {
    struct Case {
        int gain;
        int result;
        const char* trace;
    };
    // Gains are in tenths of a dB, and success returns the gain itself. A negative result is
    // therefore not always an error: -50 is a gain that was set, -22 a refusal. Codes 2, 3 and 4
    // all stand for 0 dB, and the driver uses 4.
    const Case cases[] = {
        {10, -22, ""},  // not in the table: nothing on the bus
        {0, 0, "IC8<14 iC8/1 IC8<1404"},
        {-50, -50, "IC8<14 iC8/1"},  // code 0 is already there
        {300, 300, "IC8<14 iC8/1 IC8<140E"},
    };
    for (const Case& c : cases) {
        E4000Rig r;
        int result = 1;
        EXPECT_EQ(joined(r.traffic([&] { result = e4k_set_lna(r.e4k(), c.gain); })), c.trace) << c.gain;
        EXPECT_EQ(result, c.result) << c.gain;
    }
}

TEST(E4000Gain, TheEntrySplitsTheGainBetweenMixerAndLna) {
    struct Case {
        int gain;
        int result;
        int lnaCode;   // -1: no LNA write
        int mixerBit;  // -1: no mixer write
    };
    // The mixer gives 4 or 12 dB and the LNA the rest: 340 - 40 and 420 - 120 both leave 300, code
    // 14. 225 - 40 leaves 185, which the LNA table lacks.
    const Case cases[] = {
        {340, 0, 14, -1},   // LNA 30 dB, mixer 4 dB (already there)
        {420, 0, 14, 1},    // LNA 30 dB, mixer 12 dB
        {500, 0, 14, 1},    // LNA capped at 30 dB
        {225, -1, -1, -1},  // LNA 18.5 dB is refused: the mixer stays as it is
        {-10, 0, 0, -1},    // LNA -5 dB (code 0, already there)
    };
    for (const Case& c : cases) {
        E4000Rig r;
        const auto writes =
            TunerRig::writesOf(r.coreTraffic([&] { EXPECT_EQ(r.core.setTunerGain(c.gain), c.result); }));
        // The LNA is written before the mixer, which is why a refused LNA gain leaves the mixer
        // untouched. Code 0 is what initialisation left, so it causes no write.
        std::vector<std::string> expected;
        char text[16];
        if (c.lnaCode >= 0 && c.lnaCode != 0) {
            std::snprintf(text, sizeof text, "IC8<14%02X", c.lnaCode);
            expected.push_back(text);
        }
        if (c.mixerBit >= 0) {
            std::snprintf(text, sizeof text, "IC8<15%02X", c.mixerBit);
            expected.push_back(text);
        }
        EXPECT_EQ(writes, expected) << c.gain;
        // The core records the gain asked for: 500 is kept although LNA and mixer together give
        // only 42 dB.
        EXPECT_EQ(r.core.tunerGain(), c.result == 0 ? c.gain : 0) << c.gain;
    }
}

// The gains the driver offers are the ones the entry can split: a gain
// list and LNA table out of step would fail the AGC's steps.
TEST(E4000Gain, EveryListedGainIsTaken) {
    E4000Rig r;
    int32_t gains[Rtl2832::kMaxGains];
    const int count = r.core.getTunerGains(gains);
    ASSERT_EQ(count, 14);
    // One rig serves the whole list, so each gain has to replace the settings of the one before
    // it.
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(r.core.setTunerGain(gains[k]), 0) << gains[k];
        EXPECT_EQ(r.core.tunerGain(), gains[k]);
        const int mixerDb = (r.chip().reg(0x15) & 1) != 0 ? 12 : 4;
        static constexpr int kLnaTenthsDb[16] = {-50, -25, 0, 0, 0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 0};
        // The LNA table is in tenths of a dB and mixerDb in whole dB, hence the factor 10: code 14
        // with the mixer bit set gives 300 + 120 = 420.
        EXPECT_EQ(kLnaTenthsDb[r.chip().reg(0x14) & 0x0F] + 10 * mixerDb, gains[k]) << "LNA and mixer add up";
    }
}

TEST(E4000Gain, GainModeWritesOnlyWhatChanges) {
    E4000Rig r;
    // Mode 1 is manual and 0 automatic. Initialisation ends in automatic, so this first call has
    // bits to clear in both registers.
    const auto first = r.coreTraffic([&] { EXPECT_EQ(r.core.setTunerGainMode(1), 0); });
    EXPECT_EQ(joined(TunerRig::writesOf(first)), "IC8<1A00 IC8<2000");
    const auto second = r.coreTraffic([&] { EXPECT_EQ(r.core.setTunerGainMode(1), 0); });
    EXPECT_EQ(joined(second), "IC8<1A iC8/1 IC8<20 iC8/1") << "read again, nothing written";
    const auto automatic = r.coreTraffic([&] { EXPECT_EQ(r.core.setTunerGainMode(0), 0); });
    EXPECT_EQ(joined(TunerRig::writesOf(automatic)), "IC8<1A09 IC8<2001");
}

TEST(E4000MaskedWrite, UnreadableRegisterCountsAsAllOnes) {
    E4000Rig r;
    r.chip().setReg(0x42, 0x00);
    r.chip().setNackRegister(0x42);
    int result = 0;
    // A failed read counts as 0xFF, though the register holds 0x00. Its low nibble already equals
    // 0x0F, so no write follows. For 0x03 below, the kept high nibble and the new bits make 0xF3,
    // which has to be written and fails.
    const auto trace = r.traffic([&] { result = e4k_write_masked(r.e4k(), 0x42, 0x0F, 0x0F); });
    EXPECT_EQ(result, 0) << "taken as already set: nothing to write";
    EXPECT_EQ(joined(trace), "IC8<42 iC8/1");
    r.traffic([&] { result = e4k_write_masked(r.e4k(), 0x42, 0x0F, 0x03); });
    EXPECT_EQ(result, -1) << "the write of 0xF3 is refused too";
}

TEST(E4000Standby, PowerDownClearsAndWakeSetsBit1) {
    E4000Rig r;
    // The second argument is 1 for power down and 0 for wake. Only bit 1 moves, so 0x07 becomes
    // 0x05 and then 0x07 again.
    r.traffic([&] { EXPECT_EQ(e4k_power_down(r.e4k(), 1), 0); });
    EXPECT_EQ(r.chip().reg(0x00), 0x05);
    r.traffic([&] { EXPECT_EQ(e4k_power_down(r.e4k(), 0), 0); });
    EXPECT_EQ(r.chip().reg(0x00), 0x07);
}

TEST(E4000FurtherOperations, IfStagesEnhancementAndDcOffset) {
    struct Case {
        int stage, gainDb, result;
        uint8_t reg, value;
    };
    // Stages 1 to 4 share 0x16, starting at bits 0, 1, 3 and 5; stages 5 and 6 share 0x17,
    // starting at bits 0 and 3. Stage 2 at 9 dB is index 3, and 3 << 1 is 0x06. An unknown stage
    // or gain returns -22 and changes nothing.
    const Case stages[] = {
        {1, -3, 0, 0x16, 0x00},  {1, 6, 0, 0x16, 0x01},   {2, 9, 0, 0x16, 0x06},
        {3, 6, 0, 0x16, 0x10},   {4, 2, 0, 0x16, 0x40},  // the first index with 2 dB
        {5, 15, 0, 0x17, 0x04},  {6, 12, 0, 0x17, 0x18},  {0, 0, -22, 0x16, 0x00},
        {7, 3, -22, 0x16, 0x00}, {2, 4, -22, 0x16, 0x00},
    };
    for (const Case& c : stages) {
        E4000Rig r;
        // Initialisation leaves other stages' bits in both registers; clearing them lets the
        // comparison see one field alone.
        r.chip().setReg(0x16, 0);
        r.chip().setReg(0x17, 0);
        int result = 1;
        r.traffic([&] { result = e4k_set_if_gain(r.e4k(), c.stage, c.gainDb); });
        EXPECT_EQ(result, c.result) << c.stage << " " << c.gainDb;
        EXPECT_EQ(r.chip().reg(c.reg), c.value) << c.stage << " " << c.gainDb;
    }

    E4000Rig r;
    r.core.setI2cRepeater(true);
    EXPECT_EQ(e4k_set_enh_gain(r.e4k(), 50), 50);
    EXPECT_EQ(r.chip().reg(0x24) & 0x07, 5);
    // A refusal here is not without effect: the field is cleared as well.
    EXPECT_EQ(e4k_set_enh_gain(r.e4k(), 20), -22);
    EXPECT_EQ(r.chip().reg(0x24) & 0x07, 0) << "an unknown value switches it off";
    EXPECT_EQ(e4k_set_enh_gain(r.e4k(), 0), 0);
    EXPECT_EQ(e4k_set_field_2f(r.e4k(), 8), -22);
    EXPECT_EQ(e4k_set_field_2f(r.e4k(), 5), 0);
    EXPECT_EQ(r.chip().reg(0x2F) & 0x07, 5);
    // Offsets have six bits, so 63 is the highest, and ranges have two, so 3 is.
    EXPECT_EQ(e4k_set_dc_offset(r.e4k(), 64, 0, 0, 0), -22);
    EXPECT_EQ(e4k_set_dc_offset(r.e4k(), 0, 0, 0, 4), -22);
    EXPECT_EQ(e4k_set_dc_offset(r.e4k(), 33, 2, 17, 1), 0);
    EXPECT_EQ(r.chip().reg(0x2A), 33);
    EXPECT_EQ(r.chip().reg(0x2B), 17);
    EXPECT_EQ(r.chip().reg(0x2C), 0x12);
    r.chip().setReg(0x2D, 0x00);
    EXPECT_EQ(e4k_start_dc_calibration(r.e4k()), 0);
    EXPECT_EQ(r.chip().reg(0x2D), 0x04);
    EXPECT_EQ(r.chip().reg(0x29), 0x01);
    r.core.setI2cRepeater(false);
}

TEST(E4000FurtherOperations, DcCalibrationStoresEachRowsMeasurement) {
    E4000Rig r;
    // What the chip measured: I 33 in range 2, Q 17 in range 1.
    r.chip().setReg(0x2A, 0xC0 | 33);
    // The two top bits are set on purpose: only the low six are the offset, so 0xD1 must be taken
    // as 17.
    r.chip().setReg(0x2B, 0xC0 | 17);
    r.chip().setReg(0x2C, 0x12);
    int result = 1;
    r.stderrText.clear();
    r.traffic([&] { result = e4k_dc_offset_calibrate(r.e4k()); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.stderrText,
              "[E4K] Table 0 I=2/33, Q=1/17\n[E4K] Table 1 I=2/33, Q=1/17\n"
              "[E4K] Table 2 I=2/33, Q=1/17\n[E4K] Table 3 I=2/33, Q=1/17\n");
    for (uint8_t reg = 0x50; reg <= 0x53; ++reg) {
        EXPECT_EQ(r.chip().reg(reg), 17 | (1 << 6)) << int(reg);
        EXPECT_EQ(r.chip().reg(static_cast<uint8_t>(reg + 0x10)), 33 | (2 << 6)) << int(reg);
    }
    EXPECT_EQ(r.chip().reg(0x15) & 1, 1) << "the last row runs the mixer at 12 dB";
    EXPECT_EQ(r.chip().reg(0x16), 0x01 | 0x06 | 0x18 | 0x40) << "stage 1 at 6 dB, 2-4 at 9, 9 and 2 dB";
    EXPECT_EQ(r.chip().reg(0x17), 0x04 | 0x20);

    E4000Rig unreadable;
    unreadable.chip().setNackRegister(0x2C);
    unreadable.stderrText.clear();
    unreadable.traffic([&] { e4k_dc_offset_calibrate(unreadable.e4k()); });
    // 27 characters are exactly the first row's line, so the later rows are not compared.
    EXPECT_EQ(unreadable.stderrText.substr(0, 27), "[E4K] Table 0 I=3/0, Q=3/0\n")
        << "ranges of a failed read are 3";
}

// Faults found in the driver as first described.
TEST(E4000Faults, FailuresAreNotReportedAsSuccess) {
    {
        // The lock status cannot be read: not taken as locked.
        E4000Rig r;
        r.chip().setNackRegister(0x07);
        EXPECT_EQ(r.core.setCenterFreq(100'000'000), -1);
        EXPECT_EQ(r.core.freq(), 0u);
    }
    {
        // A gain whose LNA or mixer write the chip refused is not recorded.
        // (A mixer of 12 dB would not be written at all: an unreadable 0x15 reads as set.)
        const std::pair<uint8_t, int> cases[] = {{0x14, 420}, {0x15, 340}};
        // In the second case the LNA has already been set when the mixer write fails, so the chip
        // has changed although the core reports a gain of 0.
        for (const auto& [reg, gain] : cases) {
            E4000Rig r;
            r.chip().setNackRegister(reg);
            EXPECT_EQ(r.core.setTunerGain(gain), -1) << int(reg);
            EXPECT_EQ(r.core.tunerGain(), 0) << int(reg);
        }
    }
    {
        // No LO at all (a wanted frequency of a few Hz) programs nothing.
        E4000Rig r;
        int result = 0;
        EXPECT_TRUE(r.traffic([&] { result = e4k_set_freq(r.e4k(), 0); }).empty());
        EXPECT_EQ(result, -22);
    }
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
