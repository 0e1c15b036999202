// The R820T/R828D driver through the RTL2832U core against the emulated
// chip: what lands in the chip's registers, and what goes over I2C.
#include "core/device/rtlsdr/R82xx.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/device/rtlsdr/DongleRig.h"
#include "core/device/rtlsdr/Rtl2832.h"
#include "support/CaptureStderr.h"

namespace zovizid::device::rtlsdr::test {
namespace {

using vs_sim::PllLock;
using vs_sim::SimTuner;

// Member order matters here: core is built from the raw device pointer that rig owns, so rig is
// declared first and destroyed last. The constructor sets the fine-tune, so the value is in place
// before open() starts the PLL.
struct R82xxRig {
    explicit R82xxRig(const char* row, const SimTuner* tuner = nullptr, uint8_t fineTune = 2)
        : rig(row, tuner), core(rig.device.get()) {
        chip().setVcoFineTune(fineTune);
    }
    // The row's own manufacturer and product strings go to the core, so they agree with the
    // emulated board. Messages are appended to stderrText, so a test that compares them has to
    // clear the text after open().
    void open() {
        stderrText += vs_test::captureStderr(
            [&] { EXPECT_EQ(core.open(rig.dongle->row().manufacturer, rig.dongle->row().product), 0); });
    }
    vs_sim::SimR82xxChip& chip() { return *rig.dongle->r82xx(); }
    int tune(uint32_t hz) {
        int r = 0;
        stderrText += vs_test::captureStderr([&] { r = core.setCenterFreq(hz); });
        return r;
    }
    // The local oscillator the PLL registers describe, with the divider
    // code as written (the emulated fine-tune equals the reference).
    double programmedLoHz() {
        // The top three bits of 0x10 are the divider code: 0 divides by 2 and 4 divides by 32.
        // With 0x14 = 0x0B the integer part is 4 * 11 + 0 + 13 = 57. At a 28.8 MHz crystal, 57 and
        // a fraction of 35317 / 65536 make a VCO of about 3314.24 MHz, and a division by 32 gives
        // an oscillator at 103.57 MHz, the setting for 100 MHz.
        const int divider = 2 << (chip().reg(0x10) >> 5);
        const uint8_t r14 = chip().reg(0x14);
        const int nint = 4 * (r14 & 0x3F) + (r14 >> 6) + 13;
        const int sdm = (chip().reg(0x16) << 8) | chip().reg(0x15);
        return ((static_cast<double>(nint) * 65536.0 + sdm) * 2.0 * core.tunerXtal() / 65536.0) / divider;
    }

    DongleRig rig;
    Rtl2832 core;
    std::string stderrText;
};

TEST(R82xxInit, WritesTheImageInSevenByteTransfersAndCalibrates) {
    struct Case {
        uint8_t calibration;
        uint8_t reg0ALow5;  // bits 4..0 of 0x0A after init
    };
    // Code 8 appears in the low bits beside bit 4, so 0x10 | 8 = 0x18. Code 15 is kept as 0, which
    // is why it leaves the same register value as a measured 0.
    const Case cases[] = {{8, 0x18}, {15, 0x10}, {0, 0x10}};
    for (const Case& c : cases) {
        R82xxRig r("RTL-SDR");
        r.chip().setCalibrationCode(c.calibration);
        r.open();
        const auto& writes = r.chip().writes();
        // Stops the test before the loop below can index past a short log. The five transfers
        // carry 7 + 7 + 7 + 7 + 2 = 30 bytes, registers 0x05 to 0x22 without a gap.
        ASSERT_GE(writes.size(), 5u);
        const uint8_t starts[] = {0x05, 0x0C, 0x13, 0x1A, 0x21};
        const size_t sizes[] = {7, 7, 7, 7, 2};
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(writes[static_cast<size_t>(k)].reg, starts[k]);
            EXPECT_EQ(writes[static_cast<size_t>(k)].bytes.size(), sizes[k]);
        }
        // The limit of seven data bytes holds for the writes after the image too, such as those of
        // the calibration.
        for (const auto& w : writes) EXPECT_LE(w.bytes.size(), 7u);
        EXPECT_EQ(r.chip().reg(0x0A) & 0x1F, c.reg0ALow5) << int(c.calibration);
        EXPECT_EQ(r.core.tunerState().r82xx.filCalCode, c.calibration == 15 ? 0 : c.calibration);
        EXPECT_EQ(r.core.tunerState().r82xx.initDone, 1u);
    }
}

TEST(R82xxPll, LockOutcomes) {
    struct Case {
        PllLock lock;
        uint32_t hz;
        int result;
        uint32_t freqAfter;
        const char* messages;
    };
    // The last case fails before a lock is ever looked for: 1900 MHz plus the 3.57 MHz IF asks for
    // an oscillator at 1903.57 MHz, the figure in the message. After either kind of failure freq()
    // reads 0, not the frequency asked for.
    const Case cases[] = {
        {PllLock::Always, 100'000'000, 0, 100'000'000, ""},
        {PllLock::SecondCheck, 100'000'000, 0, 100'000'000, ""},
        {PllLock::Never, 100'000'000, -1, 0, "[R82XX] PLL not locked!\n"},
        {PllLock::Always, 1'900'000'000, -1, 0,
         "[R82XX] No valid PLL values for 1903570000 Hz!\nr82xx_set_freq: failed=-1\n"},
    };
    for (const Case& c : cases) {
        R82xxRig r("RTL-SDR");
        r.chip().setLock(c.lock);
        r.open();
        // The lock setting is already in force during open(), which has to succeed even when the
        // PLL never locks. Its writes and messages are dropped here so that the checks below see
        // the one tune alone.
        r.chip().clearLog();
        r.stderrText.clear();
        EXPECT_EQ(r.tune(c.hz), c.result) << c.hz;
        EXPECT_EQ(r.core.freq(), c.freqAfter) << c.hz;
        EXPECT_EQ(r.stderrText, c.messages) << c.hz;
        bool retried = false;
        // Looks at writes that start at 0x12. A longer block that merely runs across 0x12 is not
        // taken for the retry.
        for (const auto& w : r.chip().writes()) retried |= w.reg == 0x12 && (w.bytes[0] & 0x60) == 0x60;
        EXPECT_EQ(retried, c.lock != PllLock::Always) << "the second check raises 0x12 bits 6..5";
    }
}

TEST(R82xxTuning, BlogV4UpConvertsHfSwitchesInputsAndNotches) {
    struct Case {
        uint32_t hz;
        double loHz;
        int gpio5;
        uint8_t reg06bit3, reg05bits65, notch;
    };
    // Below 28.8 MHz the board's up-converter adds 28.8 MHz, so 28799999 Hz reaches the tuner as
    // 57599999 Hz, and the oscillator sits another 3.57 MHz higher. One hertz more and nothing is
    // added, though the HF input stays selected.
    const Case cases[] = {
        {28'800'000, 28'800'000 + 3'570'000.0, 0, 0x08, 0x20, 0x08},  // exactly 28.8 MHz: not up-converted, HF input
        {28'799'999, 57'599'999 + 3'570'000.0, 0, 0x08, 0x20, 0x08},
        {100'000'000, 103'570'000, 1, 0x00, 0x60, 0x00},
        {300'000'000, 303'570'000, 1, 0x00, 0x00, 0x08},
    };
    const SimTuner r828d = SimTuner::R828D;
    for (const Case& c : cases) {
        // A new rig for each case, so an input left selected by the case before cannot make a
        // missing switch look right.
        R82xxRig r("BLOG-V4", &r828d, 1);
        r.open();
        ASSERT_EQ(r.tune(c.hz), 0) << c.hz;
        // The fraction has 65536 steps of 2 * 28.8 MHz, about 879 Hz at the VCO and at most half
        // of that after the divider, so 1 kHz covers the rounding.
        EXPECT_NEAR(r.programmedLoHz(), c.loHz, 1000.0) << c.hz;
        EXPECT_EQ((r.rig.dongle->gpioOutput() >> 5) & 1, c.gpio5) << c.hz;
        EXPECT_EQ(r.chip().reg(0x06) & 0x08, c.reg06bit3) << c.hz;
        EXPECT_EQ(r.chip().reg(0x05) & 0x60, c.reg05bits65) << c.hz;
        EXPECT_EQ(r.chip().reg(0x17) & 0x08, c.notch) << c.hz;
    }

    R82xxRig r("BLOG-V4", &r828d, 1);
    r.open();
    // Bit 3 of 0x17 is clear up to 2.2 MHz, from 85 to 112 MHz and from 172 to 242 MHz, and set at
    // the other frequencies tried. The frequency asked for decides, not the up-converted one: 2.2
    // MHz reaches the tuner as 31 MHz.
    const std::pair<uint32_t, uint8_t> notch[] = {
        {2'200'000, 0}, {2'200'001, 8}, {85'000'000, 0},   {112'000'000, 0},
        {172'000'000, 0}, {242'000'000, 0}, {242'000'001, 8}, {84'999'999, 8},
    };
    for (const auto& [hz, bit] : notch) {
        ASSERT_EQ(r.tune(hz), 0);
        EXPECT_EQ(r.chip().reg(0x17) & 0x08, bit) << hz;
    }
    // The input switch is programmed only when the band changes.
    ASSERT_EQ(r.tune(150'000'000), 0);
    // The tune to 150 MHz has already selected the input for this band, so the log now holds
    // nothing but the step to 160 MHz.
    r.rig.dongle->clearControlLog();
    ASSERT_EQ(r.tune(160'000'000), 0);
    // In the trace a capital S marks a write to a system register, which is how the GPIO pins are
    // driven. A lower-case s is a read and is allowed.
    for (const auto& t : trace(r.rig.dongle->controlLog())) EXPECT_NE(t[0], 'S') << t;
}

TEST(R82xxTuning, BlogV4LiteAndPlainChipsInputs) {
    const SimTuner r820t = SimTuner::R820T;
    const SimTuner r828d = SimTuner::R828D;
    {
        // The Lite is up-converted like the V4 but uses bits 6..5 of 0x05 the other way: 0x60
        // selects its HF input and 0x00 the input for 100 MHz.
        R82xxRig r("BLOG-V4L", &r820t, 1);
        r.open();
        r.chip().clearLog();
        ASSERT_EQ(r.tune(10'000'000), 0);
        EXPECT_NEAR(r.programmedLoHz(), 38'800'000 + 3'570'000.0, 1000.0);
        EXPECT_EQ(r.rig.dongle->gpioOutput() & 0x20, 0);
        EXPECT_EQ(r.chip().reg(0x05) & 0x60, 0x60);
        ASSERT_EQ(r.tune(100'000'000), 0);
        EXPECT_EQ(r.rig.dongle->gpioOutput() & 0x20, 0x20);
        EXPECT_EQ(r.chip().reg(0x05) & 0x60, 0x00);
        for (const auto& w : r.chip().writes()) EXPECT_NE(w.reg, 0x06) << "no input write on 0x06 for the Lite";
    }
    {
        // On a plain R828D the inputs change just above 345 MHz, and that frequency itself still
        // belongs to the lower one.
        R82xxRig r("RTL-SDR-R828D", &r828d, 1);
        r.open();
        ASSERT_EQ(r.tune(345'000'000), 0);
        EXPECT_EQ(r.chip().reg(0x05) & 0x60, 0x60);
        ASSERT_EQ(r.tune(345'000'001), 0);
        EXPECT_EQ(r.chip().reg(0x05) & 0x60, 0x00);
        EXPECT_EQ(r.rig.dongle->gpioOutput() & 0x20, 0) << "GPIO 5 is the Blog boards' only";
    }
    {
        R82xxRig r("RTL-SDR", &r820t);
        r.open();
        r.chip().clearLog();
        for (uint32_t hz : {50'000'000u, 345'000'000u, 400'000'000u, 1'000'000'000u}) ASSERT_EQ(r.tune(hz), 0);
        // A write touches 0x05 if it starts at or below it and ends beyond it: four bytes from
        // 0x03 cover 0x03 to 0x06, so the start register alone would not tell.
        for (const auto& w : r.chip().writes())
            EXPECT_FALSE(w.reg <= 0x05 && w.reg + w.bytes.size() > 0x05) << "an R820T leaves 0x05 alone";
    }
}

TEST(R82xxBandwidth, FilterAndIfFollowTheBandwidth) {
    struct Case {
        uint32_t bw;
        int32_t ifHz;
        uint8_t code;
        bool wide;
    };
    // The rows sit on both sides of several limits: one hertz above 2.05 MHz or 1.7 MHz the filter
    // code and the IF both change. 100 kHz gets the settings of 350 kHz.
    const Case cases[] = {
        {7'000'001, 4'570'000, 0x0B, true}, {7'000'000, 4'570'000, 0x2A, true}, {6'000'000, 3'570'000, 0x6B, true},
        {2'430'000, 1'815'000, 0x8F, false}, {2'050'001, 1'640'000, 0xCF, false}, {2'050'000, 1'625'000, 0xAF, false},
        {1'700'001, 1'750'000, 0xAC, false}, {1'700'000, 1'450'000, 0xEF, false}, {350'000, 2'125'000, 0xE6, false},
        {100'000, 2'125'000, 0xE6, false},
    };
    for (const Case& c : cases) {
        R82xxRig r("RTL-SDR");
        r.open();
        r.chip().clearLog();
        // Starts at a value the call is not expected to return, so the check below cannot pass
        // unless the result was assigned.
        int result = 1;
        vs_test::captureStderr([&] { result = r.core.setTunerBandwidth(c.bw); });
        EXPECT_EQ(result, 0) << c.bw;
        EXPECT_EQ(r.core.bandwidth(), c.bw);
        EXPECT_EQ(r.core.tunerState().r82xx.ifHz, c.ifHz) << c.bw;
        // Bit 4 of 0x0B is masked out and not judged here.
        EXPECT_EQ(r.chip().reg(0x0B) & 0xEF, c.code) << c.bw;
        EXPECT_EQ((r.chip().reg(0x0A) & 0x10) != 0, c.wide) << c.bw;
        // The down-converter follows the new IF.
        const int32_t v = static_cast<int32_t>(std::trunc(-(c.ifHz * 4194304.0 / 28.8e6)));
        // For an IF of 3.57 MHz the value is -519918, or 0xF81112 in 24 bits, so 0x1B holds 0x12
        // and 0x1A holds 0x11.
        EXPECT_EQ(r.rig.dongle->demodReg(1, 0x1B), v & 0xFF) << c.bw;
        EXPECT_EQ(r.rig.dongle->demodReg(1, 0x1A), (v >> 8) & 0xFF) << c.bw;
        // Not tuned yet, and still retuned (to 0 Hz): the PLL block went out.
        bool pll = false;
        // Seven bytes from 0x10 reach 0x16, which covers the divider, integer and fraction
        // registers that programmedLoHz() reads.
        for (const auto& w : r.chip().writes()) pll |= w.reg == 0x10 && w.bytes.size() == 7;
        EXPECT_TRUE(pll) << c.bw;
    }
}

TEST(R82xxGain, SplitsTheGainBetweenLnaAndMixer) {
    struct Case {
        int gain;
        // The LNA and the mixer step up in turn, LNA first, until the sum reaches the gain asked
        // for. One LNA step is enough for 9, the values 10 to 14 need a mixer step as well, and 15
        // takes the second LNA step.
        int lna, mixer;
    };
    // 497 runs past the 14 listed mixer steps: the 15th counts as nothing.
    const Case cases[] = {{0, 0, 0}, {9, 1, 0}, {10, 1, 1}, {14, 1, 1}, {15, 2, 1}, {496, 15, 14}, {497, 15, 15},
                          {900, 15, 15}};
    R82xxRig r("RTL-SDR");
    r.open();
    for (const Case& c : cases) {
        ASSERT_EQ(r.core.setTunerGain(c.gain), 0);
        EXPECT_EQ(r.chip().reg(0x05) & 0x0F, c.lna) << c.gain;
        EXPECT_EQ(r.chip().reg(0x07) & 0x0F, c.mixer) << c.gain;
        // Bit 4 has opposite senses in the two registers: set means manual for the LNA in 0x05,
        // but automatic for the mixer in 0x07. Mode 0 below therefore flips both.
        EXPECT_EQ(r.chip().reg(0x05) & 0x10, 0x10) << "LNA manual";
        EXPECT_EQ(r.chip().reg(0x07) & 0x10, 0x00) << "mixer manual";
        EXPECT_EQ(r.core.tunerGain(), c.gain);
    }
    ASSERT_EQ(r.core.setTunerGainMode(0), 0);
    EXPECT_EQ(r.chip().reg(0x05) & 0x10, 0x00);
    EXPECT_EQ(r.chip().reg(0x07) & 0x10, 0x10);
    EXPECT_EQ(r.chip().reg(0x0C) & 0x9F, 0x0B);
}

TEST(R82xxGain, ARepeatedManualGainSendsOnlyTheStatusRead) {
    R82xxRig r("RTL-SDR");
    r.open();
    ASSERT_EQ(r.core.setTunerGain(254), 0);
    r.rig.dongle->clearControlLog();
    ASSERT_EQ(r.core.setTunerGain(254), 0);
    // The register pointer is set to 0 and four bytes are read back. The gain registers already
    // hold their values from the first call, so none of them is sent again.
    const std::vector<std::string> expected = {"I34<00", "i34/4"};
    EXPECT_EQ(i2cTrace(r.rig.dongle->controlLog()), expected);
}

TEST(R82xxStandby, WritesTheStandbySetOnlyAfterInit) {
    R82xxRig r("RTL-SDR");
    // A zeroed state has initDone at 0, and power-down then returns success without needing the
    // opened tuner.
    R82xxState fresh{};
    EXPECT_EQ(r82xx_power_down(&fresh), 0) << "nothing to do before init";
    r.open();
    r.chip().clearLog();
    vs_test::captureStderr([&] { EXPECT_EQ(r.core.deinitBaseband(), 0); });
    const std::pair<uint8_t, uint8_t> standby[] = {{0x06, 0xB1}, {0x05, 0xA0}, {0x07, 0x3A}, {0x08, 0x40},
                                                   {0x09, 0xC0}, {0x0A, 0x36}, {0x0C, 0x35}, {0x0F, 0x68},
                                                   {0x11, 0x03}, {0x17, 0xF4}, {0x19, 0x0C}};
    for (const auto& [reg, value] : standby) EXPECT_EQ(r.chip().reg(reg), value) << int(reg);
    // In that order; a register that already holds its value is not sent again.
    size_t next = 0;
    // The position in the list moves forward and never back. If 0x08 already held its value, the
    // search steps from 0x07 over 0x08 to 0x09. A register that is not in the list, or comes too
    // late, runs the position to the end and fails the check.
    for (const auto& w : r.chip().writes()) {
        while (next < std::size(standby) && standby[next].first != w.reg) ++next;
        EXPECT_LT(next, std::size(standby)) << "register " << int(w.reg) << " out of order";
    }
    // The baseband is shut down as well: opening had put 0xE8 into this register.
    EXPECT_EQ(r.rig.dongle->sysReg(0x3000), 0x20);
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
