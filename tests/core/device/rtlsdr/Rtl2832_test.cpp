// The RTL2832U core against the emulated dongle: the bring-up as the chip
// sees it, the tuner probe, the resampler and down-converter encodings, and
// the state the core keeps.
#include "core/device/rtlsdr/Rtl2832.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/device/rtlsdr/DongleRig.h"
#include "support/CaptureStderr.h"

namespace zovizid::device::rtlsdr::test {
namespace {

using vs_sim::SimTuner;

// Both ends are clamped to the trace: six entries from position 8 of a trace of ten give two, and
// a start past the end gives none. A trace that is too short then shows up as a mismatch, not as a
// read out of bounds.
std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t n) {
    if (from >= v.size()) return {};
    return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(std::min(v.size(), from + n))};
}

TEST(Rtl2832Open, PowersUpSetsUpTheBasebandAndProbesInOrder) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    // An ASSERT inside the lambda leaves the lambda and not the test, so the checks below still
    // run after a failed open.
    const std::string out = vs_test::captureStderr([&] { ASSERT_EQ(core.open("Realtek", "RTL2838UHIDIR"), 0); });
    const std::vector<std::string> t = trace(rig.dongle->controlLog());
    // How to read the trace: U and S are USB and system register writes, D1:01=14 writes 0x14 to
    // register 0x01 of demodulator page 1, IC8<02 sends byte 02 to I2C address 0xC8, and iC8/1
    // reads one byte from it. Register 0x01 going 14 then 10 is a reset pulse on bit 2, while 18
    // and 10 switch the repeater on and off.
    const std::vector<std::string> expected = {
        "U2000=09",  // the first write: does the chip answer at all
        // baseband
        "U2000=09", "U2158=0002", "U2148=1002", "S300B=22", "S3000=E8", "D1:01=14", "D1:01=10", "D1:15=00",
        "D1:16=0000", "D1:16=00", "D1:17=00", "D1:18=00", "D1:19=00", "D1:1A=00", "D1:1B=00",
        // the default FIR, 20 bytes into 0x1C-0x2F
        "D1:1C=CA", "D1:1D=DC", "D1:1E=D7", "D1:1F=D8", "D1:20=E0", "D1:21=F2", "D1:22=0E", "D1:23=35",
        "D1:24=06", "D1:25=50", "D1:26=9C", "D1:27=0D", "D1:28=71", "D1:29=11", "D1:2A=14", "D1:2B=71",
        "D1:2C=74", "D1:2D=19", "D1:2E=41", "D1:2F=A5",
        "D0:19=05", "D1:93=F0", "D1:94=0F", "D1:11=00", "D1:04=00", "D0:61=60", "D0:06=80", "D1:B1=1B",
        "D0:0D=83",
        // repeater on, then the probes up to the R820T
        "D1:01=18", "IC8<02", "iC8/1", "IC6<00", "iC6/1", "I34<00", "i34/1",
        // R82xx input set-up with the 3.57 MHz IF (0x38 0x11 0x12)
        "D1:B1=1A", "D0:08=4D", "D1:19=38", "D1:1A=11", "D1:1B=12", "D1:15=01",
        // the tuner's own initialisation starts with its register image
        "I34<0583",
    };
    ASSERT_GE(t.size(), expected.size());
    // Leaves out the last entry, which is given as a prefix: 05 is the start register and 83 its
    // value, and the rest of the image follows in the same transfer. The next check compares those
    // eight characters.
    for (size_t k = 0; k + 1 < expected.size(); ++k) EXPECT_EQ(t[k], expected[k]) << "transfer " << k;
    EXPECT_EQ(t[expected.size() - 1].substr(0, 8), "I34<0583");
    // Left on, the repeater would keep the tuner's I2C bus connected to the demodulator during
    // streaming.
    EXPECT_EQ(t.back(), "D1:01=10") << "the repeater ends off";
    EXPECT_EQ(core.tunerType(), TunerType::R820T);
    EXPECT_EQ(core.tunerXtal(), 28'800'000u);
    EXPECT_EQ(core.directSampling(), 0);
    EXPECT_EQ(out, "");
}

TEST(Rtl2832Open, ProbesUntilTheFittedTunerAnswers) {
    struct Case {
        SimTuner fitted;
        std::vector<std::string> probes;  // I2C and GPIO traffic after the repeater went on
        TunerType type;
        int directSampling;
    };
    // Pin 4 is bit 0x10. It is made an output with a read and a write per register, then raised
    // and lowered to reset the tuner before the remaining addresses are tried.
    const std::vector<std::string> reset = {"s3004", "S3004=00", "s3003", "S3003=10", "s3001", "S3001=10",
                                            "s3001", "S3001=00"};
    // The first list is taken by value, so firstFour and reset stay unchanged and can be used
    // again in the next case.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> firstFour = {"IC8<02", "iC8/1", "IC6<00", "iC6/1",
                                                "I34<00", "i34/1", "I74<00", "i74/1"};
    // Address 0xC6 is asked twice, before the reset for the FC0013 and after it for the FC0012.
    // The FC0012 then also gets pin 6 as an output, and 0x3003 goes from 0x10 to 0x50 because pin
    // 4 is kept. With no tuner the open still succeeds, and the core falls back to direct
    // sampling.
    const Case cases[] = {
        {SimTuner::E4000, {"IC8<02", "iC8/1"}, TunerType::E4000, 0},
        {SimTuner::FC0013, {"IC8<02", "iC8/1", "IC6<00", "iC6/1"}, TunerType::FC0013, 0},
        {SimTuner::R820T, {"IC8<02", "iC8/1", "IC6<00", "iC6/1", "I34<00", "i34/1"}, TunerType::R820T, 0},
        {SimTuner::R828D, firstFour, TunerType::R828D, 0},
        {SimTuner::FC2580, with(with(firstFour, reset), {"IAC<01", "iAC/1"}), TunerType::FC2580, 0},
        {SimTuner::FC0012,
         with(with(with(firstFour, reset), {"IAC<01", "iAC/1", "IC6<00", "iC6/1"}),
              {"s3004", "S3004=00", "s3003", "S3003=50"}),
         TunerType::FC0012, 0},
        {SimTuner::None, with(with(firstFour, reset), {"IAC<01", "iAC/1", "IC6<00", "iC6/1"}), TunerType::Unknown, 1},
    };
    for (const Case& c : cases) {
        DongleRig rig("RTL-SDR", &c.fitted);
        Rtl2832 core(rig.device.get());
        vs_test::captureStderr([&] { ASSERT_EQ(core.open("Realtek", "RTL2838UHIDIR"), 0); });
        const std::vector<std::string> t = trace(rig.dongle->controlLog());
        // The first 0x18 in register 0x01 is the repeater going on. The comparison starts with the
        // entry after it, which leaves out the baseband set-up.
        const auto on = std::find(t.begin(), t.end(), "D1:01=18");
        ASSERT_NE(on, t.end());
        const auto got = slice(t, static_cast<size_t>(on - t.begin()) + 1, c.probes.size());
        EXPECT_EQ(got, c.probes) << static_cast<int>(c.fitted);
        EXPECT_EQ(core.tunerType(), c.type) << static_cast<int>(c.fitted);
        EXPECT_EQ(core.directSampling(), c.directSampling) << static_cast<int>(c.fitted);
        // Without a tuner the gain list is not empty: it has one entry, 0, so a caller can still
        // pick a gain.
        if (c.type == TunerType::Unknown) {
            int32_t gains[Rtl2832::kMaxGains];
            EXPECT_EQ(core.getTunerGains(gains), 1);
            EXPECT_EQ(gains[0], 0);
        }
    }
}

TEST(Rtl2832Open, ADeadChipFailsAtTheFirstWrite) {
    DongleRig rig("RTL-SDR");
    vs_sim::SimFaults f;
    // The fault counts requests from 0, so the very first one fails. Its code, -7, does not come
    // through: open() reports -1.
    f.failRequest = 0;
    f.failRequestCode = -7;
    rig.dongle->setFaults(f);
    Rtl2832 core(rig.device.get());
    EXPECT_EQ(core.open("Realtek", "RTL2838UHIDIR"), -1);
    EXPECT_EQ(rig.dongle->controlLog().size(), 1u) << "nothing after the failed first write";
}

TEST(Rtl2832Open, TunerCrystalIs16MHzOnAnR828dExceptOnTheBlogV4) {
    struct Case {
        const char* row;
        uint32_t tunerXtal;
    };
    const SimTuner r828d = SimTuner::R828D;
    // The tuner is the same in the three rows, so the board alone decides the crystal. The V4L row
    // gets 16 MHz here because an R828D is fitted in it.
    const Case cases[] = {{"RTL-SDR-R828D", 16'000'000}, {"BLOG-V4", 28'800'000}, {"BLOG-V4L", 16'000'000}};
    for (const Case& c : cases) {
        DongleRig rig(c.row, &r828d);
        Rtl2832 core(rig.device.get());
        vs_test::captureStderr([&] { core.open(rig.dongle->row().manufacturer, rig.dongle->row().product); });
        EXPECT_EQ(core.tunerXtal(), c.tunerXtal) << c.row;
        EXPECT_EQ(core.tunerState().r82xxConfig.xtal, c.tunerXtal) << c.row;
        EXPECT_EQ(core.tunerState().r82xxConfig.i2cAddr, 0x74) << c.row;
    }
}

TEST(Rtl2832SampleRate, EncodesTheRatioAndRefusesRatesOutsideTheRanges) {
    struct Case {
        uint32_t hz;
        int result;
        uint16_t reg9F, regA1;
        double realRate;
    };
    // The ratio is 28.8 MHz * 2^22 / rate with the two lowest bits cleared: 1 MHz gives
    // 0x07333333, sent as 0x0733 and 0x3330. For 250 kHz it is 0x1CCCCCCC, of which 0x0CCCCCCC is
    // sent and bit 28 is taken back from bit 27. This works when the two bits are equal, and from
    // 300001 to 900000 Hz they are not. At 225000 Hz the ratio would need bit 29.
    const Case cases[] = {
        {2'400'000, 0, 0x0300, 0x0000, 2'400'000.0},
        {3'200'000, 0, 0x0240, 0x0000, 3'200'000.0},
        {250'000, 0, 0x0CCC, 0xCCCC, 250'000.000414},
        {1'000'000, 0, 0x0733, 0x3330, 1'000'000.026491},
        // the low range needs bit 28, taken from bit 27
        {225'001, 0, 0x0FFF, 0xF6AC, 225'001.000804},
        {300'000, 0, 0x0800, 0x0000, 300'000.0},
        {900'001, 0, 0x07FF, 0xFF68, 900'001.019241},
        {225'000, -22, 0, 0, 0.0},
        {300'001, -22, 0, 0, 0.0},
        {900'000, -22, 0, 0, 0.0},
        {3'200'001, -22, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        DongleRig rig("RTL-SDR");
        Rtl2832 core(rig.device.get());
        vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
        rig.dongle->clearControlLog();
        vs_test::captureStderr([&] { EXPECT_EQ(core.setSampleRate(c.hz), c.result) << c.hz; });
        if (c.result != 0) {
            // A refused rate is turned down before the first transfer, so the chip keeps its
            // settings, and rate() stays at 0 since no rate was set before.
            EXPECT_TRUE(rig.dongle->controlLog().empty()) << c.hz << " wrote something";
            EXPECT_EQ(core.rate(), 0u);
            continue;
        }
        EXPECT_EQ((rig.dongle->demodReg(1, 0x9F) << 8) | rig.dongle->demodReg(1, 0xA0), c.reg9F) << c.hz;
        EXPECT_EQ((rig.dongle->demodReg(1, 0xA1) << 8) | rig.dongle->demodReg(1, 0xA2), c.regA1) << c.hz;
        // The ratio is a whole number, so the rate the chip runs at is slightly off the one asked
        // for. The core keeps this real rate, and rate() is the same value cut to whole hertz.
        EXPECT_NEAR(core.realRate(), c.realRate, 1e-6) << c.hz;
        EXPECT_EQ(core.rate(), static_cast<uint32_t>(c.realRate)) << c.hz;
    }
}

TEST(Rtl2832SampleRate, WritesRatioCorrectionAndResetAfterTheTunerBandwidth) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
    rig.dongle->clearControlLog();
    ASSERT_EQ(core.setSampleRate(2'400'000), 0);
    const std::vector<std::string> t = trace(rig.dongle->controlLog());
    // The ratio goes out first, then the correction, which is zero without a ppm setting, and the
    // reset pulse comes last, once the new values are in place.
    const std::vector<std::string> tail = {"D1:9F=0300", "D1:A1=0000", "D1:3F=00", "D1:3E=00", "D1:01=14",
                                           "D1:01=10"};
    // Must hold before the slice: the sizes are unsigned, and a shorter trace would make the
    // difference wrap round.
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(slice(t, t.size() - tail.size(), tail.size()), tail);
    EXPECT_EQ(t.front(), "D1:01=18") << "the bandwidth goes to the tuner first, inside the repeater";
}

TEST(Rtl2832Corrections, PpmCorrectsBothCrystalsAndRepeatsNothing) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
    rig.dongle->clearControlLog();
    EXPECT_EQ(core.setFreqCorrection(10.0), 0);
    // offs = trunc(10 * -2^24 / 1e6) = -167: 0x3F = 0x59, 0x3E = (0xFF) & 0x3F
    EXPECT_EQ(rig.dongle->demodReg(1, 0x3F), 0x59);
    EXPECT_EQ(rig.dongle->demodReg(1, 0x3E), 0x3F);
    // About 288 Hz above the nominal 28.8 MHz. The product is cut to whole hertz, not rounded.
    const uint32_t corrected = static_cast<uint32_t>((10.0 / 1e6 + 1.0) * 28'800'000);
    EXPECT_EQ(core.tunerState().r82xxConfig.xtal, corrected);
    // The E4000 settings follow too, although an R820T is fitted: the correction reaches the kept
    // state of both tuner drivers.
    EXPECT_EQ(core.tunerState().e4k.xtalHz, corrected);
    uint32_t rtl = 0, tuner = 0;
    core.getXtalFreq(&rtl, &tuner);
    EXPECT_EQ(rtl, corrected);
    EXPECT_EQ(tuner, corrected);
    // The same correction once more returns success, but causes no transfer at all.
    rig.dongle->clearControlLog();
    EXPECT_EQ(core.setFreqCorrection(10.0), 0);
    EXPECT_TRUE(rig.dongle->controlLog().empty());
}

TEST(Rtl2832Corrections, IfFrequencyEncodingAndARefusedFir) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
    EXPECT_EQ(core.setIfFreq(3'570'000), 0);
    // The value for this IF is 0xF81112 in 24 bits. Register 0x19 takes the top six of its 22
    // bits, so 0xF8 & 0x3F = 0x38.
    EXPECT_EQ(rig.dongle->demodReg(1, 0x19), 0x38);
    EXPECT_EQ(rig.dongle->demodReg(1, 0x1A), 0x11);
    EXPECT_EQ(rig.dongle->demodReg(1, 0x1B), 0x12);

    rig.dongle->clearControlLog();
    // The first eight coefficients are sent as signed bytes and the last eight as signed 12-bit
    // values, 8 + 12 = 20 bytes in all. So 128 is one too many for the first, and 2048 is one too
    // many for the last.
    core.fir()[0] = 128;
    EXPECT_EQ(core.setFir(), -1);
    // Puts the default back, -54 being the 0xCA that open() sends first, so that the second
    // refusal can come from coefficient 15 alone.
    core.fir()[0] = -54;
    core.fir()[15] = 2048;
    EXPECT_EQ(core.setFir(), -1);
    EXPECT_TRUE(rig.dongle->controlLog().empty());
}

TEST(Rtl2832Gpio, BiasTeeIsReadModifyWriteOnPinZero) {
    DongleRig rig("BLOG-V4");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("RTLSDRBlog", "Blog V4"); });
    // Pin 5 is raised first so that there is a neighbour to disturb: 0x21 is pins 0 and 5
    // together, and switching the bias tee off has to leave 0x20.
    core.setGpioOutput(5);
    core.setGpioBit(5, true);
    core.setBiasTee(kBiasTeeGpio, true);
    EXPECT_EQ(rig.dongle->gpioOutput() & 0x21, 0x21);
    EXPECT_EQ(rig.dongle->gpioEnable() & 0x21, 0x21);
    EXPECT_EQ(rig.dongle->gpioDirection() & 0x21, 0x00);
    core.setBiasTee(kBiasTeeGpio, false);
    EXPECT_EQ(rig.dongle->gpioOutput() & 0x21, 0x20) << "pin 5 kept";
}

TEST(Rtl2832DirectSampling, SwitchesInputsAndTunesTheDownConverter) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
    // Rate and frequency are set first, so the switch to direct sampling starts from a tuned
    // receiver.
    ASSERT_EQ(core.setSampleRate(2'400'000), 0);
    ASSERT_EQ(core.setCenterFreq(100'000'000), 0);
    rig.dongle->clearControlLog();
    EXPECT_EQ(core.setDirectSampling(2), 0);
    EXPECT_EQ(core.directSampling(), 2);
    // Bit 4 marks the second ADC input: mode 2 gives 0x90, and tuner mode reads 0x80 again at the
    // end of the test.
    EXPECT_EQ(rig.dongle->demodReg(0, 0x06), 0x90);
    EXPECT_EQ(rig.dongle->demodReg(1, 0xB1), 0x1A);
    EXPECT_EQ(rig.dongle->demodReg(0, 0x08), 0x4D);
    EXPECT_EQ(core.setOffsetTuning(true), -2) << "never on an R82xx";
    // In direct sampling the down-converter tunes: 10 MHz at 28.8 MHz.
    ASSERT_EQ(core.setCenterFreq(10'000'000), 0);
    // 10 MHz gives -1456355, or 0xE9C71D in 24 bits, so the low byte is 0x1D. The frequency itself
    // goes in here, where tuner mode would use the IF.
    const int32_t v = static_cast<int32_t>(std::trunc(-(10e6 * 4194304.0 / 28.8e6)));
    EXPECT_EQ(rig.dongle->demodReg(1, 0x1B), v & 0xFF);
    EXPECT_EQ(core.freq(), 10'000'000u);

    vs_test::captureStderr([&] { EXPECT_EQ(core.setDirectSampling(0), 0); });
    EXPECT_EQ(core.directSampling(), 0);
    EXPECT_EQ(rig.dongle->demodReg(1, 0x19), 0x38) << "back to the R82xx IF";
    // Set to 1 for the R82xx as it was at open. Together with the IF and the input register it
    // shows that leaving direct sampling restores the tuner set-up.
    EXPECT_EQ(rig.dongle->demodReg(1, 0x15), 0x01);
    EXPECT_EQ(rig.dongle->demodReg(0, 0x06), 0x80);
}

// A dongle closed in direct sampling comes back with the chip in tuner mode;
// the kept mode must say so too.
TEST(Rtl2832DirectSampling, ReopeningStartsInTunerMode) {
    DongleRig rig("RTL-SDR");
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2838UHIDIR"); });
    // The mode is still 1 when the baseband is shut down, so the second open() on the same core is
    // what has to clear it.
    core.setDirectSampling(1);
    vs_test::captureStderr([&] { core.deinitBaseband(); });
    vs_test::captureStderr([&] { ASSERT_EQ(core.open("Realtek", "RTL2838UHIDIR"), 0); });
    EXPECT_EQ(core.directSampling(), 0);
    EXPECT_EQ(rig.dongle->demodReg(0, 0x06), 0x80);
    EXPECT_EQ(rig.dongle->demodReg(1, 0xB1), 0x1A);
}

TEST(Rtl2832TunerTable, AnUnknownTunerCannotTuneButTakesTheRest) {
    const SimTuner none = SimTuner::None;
    DongleRig rig("RTL-NOTUNER", &none);
    Rtl2832 core(rig.device.get());
    vs_test::captureStderr([&] { core.open("Realtek", "RTL2832U"); });
    // The tuner calls are made directly first. Without a tuner nothing can set a frequency, so
    // that call fails, while bandwidth, gain and gain mode count as done.
    EXPECT_EQ(tunerSetFreq(core, 100'000'000), -1);
    EXPECT_EQ(tunerSetBandwidth(core, 1'000'000), 0);
    EXPECT_EQ(tunerSetGain(core, 100), 0);
    EXPECT_EQ(tunerSetGainMode(core, 1), 0);
    // Through the core the gain is also accepted and kept, so tunerGain() returns 100 although no
    // tuner received it.
    EXPECT_EQ(core.setTunerGain(100), 0);
    EXPECT_EQ(core.tunerGain(), 100);
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
