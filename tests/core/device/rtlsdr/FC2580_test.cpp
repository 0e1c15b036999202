// The FC2580 driver against the emulated chip: bands, dividers, filter modes
// and the calibration wait.
#include "core/device/rtlsdr/FC2580.h"

#include <gtest/gtest.h>

#include "core/device/rtlsdr/TunerRig.h"

namespace zovizid::device::rtlsdr::test {
namespace {

// Checks the driver by the registers it leaves in the emulated chip and, for the calibration wait,
// by the exact bus trace. The rig opens the core as it is built, and fc() reaches the controls
// that only this chip's emulation has. Two conventions for results meet here: fc2580_program_freq
// and fc2580_program_filter return 1 for success and 0 for failure, while fc2580_set_bandwidth and
// the core's entries return 0 for success.
struct Fc2580Rig : TunerRig {
    Fc2580Rig() : TunerRig("RTL-FC2580") { open(); }
    vs_sim::SimFc2580Chip& fc() { return dynamic_cast<vs_sim::SimFc2580Chip&>(chip()); }
};

TEST(Fc2580Probe, AnswersOnlyAfterItsResetPulse) {
    // Uses the plain rig because Fc2580Rig opens the device at once, and the chip has to be seen
    // before its reset pulse.
    TunerRig r("RTL-FC2580");
    auto& chip = dynamic_cast<vs_sim::SimFc2580Chip&>(r.chip());
    EXPECT_FALSE(chip.outOfReset());
    r.open();
    EXPECT_TRUE(chip.outOfReset());
    EXPECT_EQ(r.core.tunerType(), TunerType::FC2580);
    // Initialised with the mode-2 extras and the mode-8 filter.
    const std::pair<uint8_t, uint8_t> regs[] = {{0x12, 0x86}, {0x22, 0x82}, {0x45, 0x20}, {0x4C, 0x02},
                                                {0x3F, 0x88}, {0x02, 0x0E}, {0x58, 0x14}, {0x36, 0x18},
                                                {0x37, 54},   {0x39, 0x80}, {0x2E, 0x01}};
    // 0x36, 0x37 and 0x39 hold the same values as the mode 8 row of the filter test below, and
    // 0x01 in 0x2E is the value that ends a calibration.
    for (const auto& [reg, value] : regs) EXPECT_EQ(r.chip().reg(reg), value) << std::hex << int(reg);
}

TEST(Fc2580Tuning, BandsAndDividers) {
    struct Case {
        uint32_t khz;
        uint8_t reg02, reg18, reg1A, reg1B, reg1C;  // band and VCO, divider with k's top, k, k, n
        uint8_t reg37, reg6F;                       // the band's filter mode and list
    };
    // 400,000 kHz is the last of VHF and 400,001 the first of UHF. In the first row 4,800,000 / (2
    // * 16,384) is 146.484375: n is 146, and 0.484375 * 2^20 is 0x7C000, split into 0x7, 0xC0 and
    // 0x00. An r of 2 doubles the quotient and adds 0x10 to register 0x18.
    const Case cases[] = {
        {400'000, 0x8E, 0x07, 0xC0, 0x00, 146, 64, 0x54},    // VHF, VCO 4,800,000 kHz, r 1
        {400'001, 0x06, 0x1A, 0x81, 0x00, 97, 54, 0x14},     // UHF, VCO 1,600,004 kHz, r 2
        {300'000, 0x8E, 0x0D, 0xD0, 0x00, 109, 64, 0x54},    // VHF, VCO 3,600,000 kHz, r 1
        {1'000'001, 0x46, 0x11, 0x20, 0x80, 122, 68, 0x14},  // L band, VCO 2,000,002 kHz, r 2
    };
    for (const Case& c : cases) {
        Fc2580Rig r;
        int result = 0;
        r.traffic([&] { result = fc2580_program_freq(&r.core, c.khz, kFc2580XtalKhz); });
        EXPECT_EQ(result, 1);
        const uint8_t want[] = {c.reg02, c.reg18, c.reg1A, c.reg1B, c.reg1C, c.reg37, c.reg6F};
        const uint8_t regs[] = {0x02, 0x18, 0x1A, 0x1B, 0x1C, 0x37, 0x6F};
        for (size_t k = 0; k < std::size(regs); ++k)
            EXPECT_EQ(r.chip().reg(regs[k]), want[k]) << c.khz << " register " << std::hex << int(regs[k]);
    }
}

TEST(Fc2580Tuning, HertzAreRoundedToTheNearestKilohertz) {
    // Half a kilohertz decides: 499,999 Hz above 100 MHz rounds up to 500 kHz, and 499,499 Hz
    // rounds down to 499 kHz.
    const std::pair<uint32_t, uint32_t> cases[] = {{100'499'999, 100'500}, {100'499'499, 100'499}};
    const uint8_t pll[] = {0x02, 0x18, 0x1A, 0x1B, 0x1C};
    for (const auto& [hz, khz] : cases) {
        // The second rig is tuned directly in kilohertz and supplies the expected PLL registers,
        // so none have to be worked out here.
        Fc2580Rig byHz, byKhz;
        ASSERT_EQ(byHz.core.setCenterFreq(hz), 0);
        byKhz.traffic([&] { fc2580_program_freq(&byKhz.core, khz, kFc2580XtalKhz); });
        for (uint8_t reg : pll)
            EXPECT_EQ(byHz.chip().reg(reg), byKhz.chip().reg(reg)) << hz << " " << int(reg);
    }
}

TEST(Fc2580Tuning, UhfRegister2DSwitchesAbove794MHz) {
    // The rows take both ends of UHF and both sides of the switch, which comes one kilohertz after
    // 794,000.
    const std::pair<uint32_t, uint8_t> cases[] = {{794'000, 0x9F},
                                                  {794'001, 0x8F},
                                                  {400'001, 0x9F},
                                                  {1'000'000, 0x8F},
                                                  {1'000'001, 0xE7}};  // L band: its list's value
    for (const auto& [khz, value] : cases) {
        Fc2580Rig r;
        r.traffic([&] { EXPECT_EQ(fc2580_program_freq(&r.core, khz, kFc2580XtalKhz), 1); });
        EXPECT_EQ(r.chip().reg(0x2D), value) << khz;
    }
}

TEST(Fc2580Filter, ModesAndTheEntrysFixedMode) {
    struct Case {
        int mode;
        uint8_t reg36, reg37, reg39;
    };
    // The band tests above meet three of these modes again in 0x37: 68 for L band, 64 for VHF and
    // 54 for UHF.
    const Case cases[] = {{1, 0x1C, 68, 0x00}, {6, 0x18, 72, 0x00}, {7, 0x18, 64, 0x80}, {8, 0x18, 54, 0x80}};
    for (const Case& c : cases) {
        Fc2580Rig r;
        r.traffic([&] { EXPECT_EQ(fc2580_set_bandwidth(&r.core, c.mode), 0); });
        EXPECT_EQ(r.chip().reg(0x36), c.reg36) << c.mode;
        EXPECT_EQ(r.chip().reg(0x37), c.reg37) << c.mode;
        EXPECT_EQ(r.chip().reg(0x39), c.reg39) << c.mode;
    }
    // Any bandwidth through the core gives mode 1.
    Fc2580Rig r;
    // 8 MHz tells the modes apart: mode 8 would leave 54 in 0x37, not 68.
    ASSERT_EQ(r.core.setTunerBandwidth(8'000'000), 0);
    EXPECT_EQ(r.chip().reg(0x37), 68);
    // An unknown mode programs no filter but still waits and ends the calibration.
    const auto writes =
        TunerRig::writesOf(r.traffic([&] { EXPECT_EQ(fc2580_set_bandwidth(&r.core, 3), 0); }));
    // writesOf() leaves out the reads of 0x2F. No 2E09 appears, so no calibration was started or
    // restarted.
    EXPECT_EQ(joined(writes), "IAC<2E01");
}

TEST(Fc2580Filter, CalibrationWaitsAtMostFiveTries) {
    struct Case {
        int readyAt;  // the read of 0x2F that finds it done; 0 never
        const char* trace;
    };
    // The filter values go out first, then 0x09 in 0x2E starts the calibration. A read of 0x2F
    // that finds it unfinished is followed by 0x01 and 0x09, which stop it and start it again.
    const std::string start = "IAC<361C IAC<3744 IAC<3900 IAC<2E09";
    const std::string retry = " IAC<2F iAC/1 IAC<2E01 IAC<2E09";
    const std::string done = " IAC<2F iAC/1";
    const std::string end = " IAC<2E01";
    // Five failed reads mean five restarts, the last of them with no read after it, before the
    // closing 0x01.
    const std::string never = start + retry + retry + retry + retry + retry + end;
    const std::string third = start + retry + retry + done + end;
    const std::string first = start + done + end;
    // The rows keep pointers into the strings above, which therefore have to outlive the loop.
    const Case cases[] = {
        {vs_sim::SimFc2580Chip::kNever, never.c_str()}, {3, third.c_str()}, {1, first.c_str()}};
    for (const Case& c : cases) {
        Fc2580Rig r;
        r.fc().setCalibrationReadyAt(c.readyAt);
        int result = 0;
        EXPECT_EQ(joined(r.traffic([&] { result = fc2580_program_filter(&r.core, 1, kFc2580XtalKhz); })),
                  c.trace)
            << c.readyAt;
        EXPECT_EQ(result, 1) << "giving up is silent";
        EXPECT_EQ(r.chip().reg(0x2E), 0x01);
    }
}

TEST(Fc2580Failures, ASequenceGoesOnAndReportsTheFailure) {
    Fc2580Rig r;
    r.chip().setNackRegister(0x50);  // in every band's list
    int result = 0;
    r.traffic([&] { result = fc2580_program_freq(&r.core, 500'000, kFc2580XtalKhz); });
    // One refused write turns the result to 0 but does not stop the sequence. n is still written:
    // 4,000,000 / 32,768 is 122.07, so 122.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.chip().reg(0x1C), 122) << "the PLL is programmed all the same";
    // The core turns the driver's 0 into a nonzero result and reports no frequency.
    EXPECT_EQ(r.core.setCenterFreq(500'000'000), 1);
    EXPECT_EQ(r.core.freq(), 0u);
    // The gain entries do nothing.
    EXPECT_TRUE(r.coreTraffic([&] {
                     // Both entries return 0 without touching the bus, so success here does not
                     // mean that a gain was set.
                     EXPECT_EQ(r.core.setTunerGain(100), 0);
                     EXPECT_EQ(r.core.setTunerGainMode(1), 0);
                 }).empty());
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
