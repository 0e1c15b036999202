// Dongles with the E4000, FC0012, FC0013 and FC2580 tuners through the
// receiver API only: found, described, tuned across their range, set in
// gain, and refused where their tuner cannot go. No tuner transfer may pass
// the RTL2832U with its I2C repeater off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/RtlApiStack.h"
#include "core/device/rtlsdr/TunerOps.h"
#include "support/CaptureStderr.h"

namespace {

using namespace zovizid;
using device::rtlsdr::TunerType;
using vs_rtl_api::ApiStack;

// The expected description of one tuner. The row name is both what plug() is given and the trace
// label, and the limits and gains are compared exactly with what the status reports.
struct TunerRow {
    const char* row;
    TunerType type;
    const char* name;
    int numGains;
    int32_t lowestGain, highestGain;  // tenths of dB
    // Direct sampling is expected strictly below directBelowHz, which equals minHz in these rows.
    double minHz, maxHz, directBelowHz;
    // The last address is the one the found tuner answers on, so later reads must go there. The
    // FC0012 row has 0xC6 twice: it is tried once where the FC0013 row ends, and again at the end.
    std::vector<uint8_t> probed;  // the I2C addresses probed, in order
};

// The order matters: tests below take rows by index, 0 for the E4000, 1 for the FC0013, 2 for the
// FC2580 and 3 for the FC0012.
const TunerRow kRows[] = {
    {"RTL-E4000", TunerType::E4000, "Elonics E4000", 14, -10, 420, 52e6, 2200e6, 52e6, {0xC8}},
    {"RTL-FC0013", TunerType::FC0013, "Fitipower FC0013", 23, -99, 197, 22e6, 1100e6, 22e6, {0xC8, 0xC6}},
    {"RTL-FC2580",
     TunerType::FC2580,
     "FCI FC2580",
     1,
     0,
     0,
     146e6,
     924e6,
     146e6,
     {0xC8, 0xC6, 0x34, 0x74, 0xAC}},
    {"RTL-FC0012",
     TunerType::FC0012,
     "Fitipower FC0012",
     5,
     -99,
     192,
     22e6,
     948.6e6,
     22e6,
     {0xC8, 0xC6, 0x34, 0x74, 0xAC, 0xC6}},
};

// The I2C address of every tuner register read, in order.
std::vector<uint8_t> readAddresses(const std::vector<vs_sim::ControlRecord>& log) {
    // A read is a control transfer whose index has 6, the I2C block, in its high byte and whose
    // request type has the USB device-to-host bit 0x80. Index 0x0600 with type 0xC0 is kept, with
    // type 0x40 it is a write and skipped.
    std::vector<uint8_t> out;
    for (const auto& r : log)
        if ((r.index >> 8) == 6 && (r.requestType & 0x80) != 0) out.push_back(static_cast<uint8_t>(r.value));
    return out;
}

struct TunerStack : ApiStack {
    // The dongle is plugged in before the test calls start(). The row is kept by reference, which
    // holds because kRows lives as long as the program.
    explicit TunerStack(const TunerRow& row) : row(row) { dongle = plug(row.row, "00000042"); }
    // Checking in the destructor covers each test that uses this stack, even one that an ASSERT
    // ended early.
    ~TunerStack() {
        EXPECT_TRUE(dongle->refusedI2c().empty()) << row.row << ": tuner I2C with the repeater off";
    }
    // Uninit comes before the release, so this is for a receiver whose Init succeeded.
    void release() {
        zovizid_api_Uninit(device.dev);
        zovizid_api_ReleaseDevice(&device);
    }
    const TunerRow& row;
    std::shared_ptr<vs_sim::RtlDongle> dongle;
};

TEST(RtlTunersApi, EachTunerIsFoundAndDescribed) {
    for (const TunerRow& t : kRows) {
        SCOPED_TRACE(t.row);
        TunerStack s(t);
        s.start();
        // 400 MHz lies within the range of all four tuners, so none of them should fall back to
        // direct sampling here.
        ASSERT_NE(s.select(2.4e6, 400e6), nullptr);
        s.init();
        // The probes in order, then only the tuner found.
        const std::vector<uint8_t> reads = readAddresses(s.dongle->controlLog());
        // There must be more reads than probes: the slice below would otherwise run past the end,
        // and the loop after it would check nothing.
        ASSERT_GT(reads.size(), t.probed.size());
        EXPECT_EQ(std::vector<uint8_t>(reads.begin(), reads.begin() + static_cast<long>(t.probed.size())),
                  t.probed);
        for (size_t k = t.probed.size(); k < reads.size(); ++k) ASSERT_EQ(reads[k], t.probed.back()) << k;
        // Only the FC0012 boards drive GPIO 6, made an output when it is found.
        EXPECT_EQ(s.dongle->gpioEnable() & 0x40, t.type == TunerType::FC0012 ? 0x40 : 0);
        const auto status = s.status();
        EXPECT_TRUE(status.open);
        EXPECT_EQ(status.tuner, static_cast<int>(t.type));
        EXPECT_EQ(status.tunerName, t.name);
        // Fatal on a mismatch, because the index of the highest gain below is taken from the
        // expected count.
        ASSERT_EQ(status.numGains, t.numGains);
        EXPECT_EQ(status.gainsTenthDb[0], t.lowestGain);
        EXPECT_EQ(status.gainsTenthDb[t.numGains - 1], t.highestGain);
        EXPECT_EQ(status.tunerMinHz, t.minHz);
        EXPECT_EQ(status.tunerMaxHz, t.maxHz);
        EXPECT_EQ(status.directSamplingActive, 0);
        s.waitBlocks(1);
        s.release();
    }
}

TEST(RtlTunersApi, TunesAcrossTheRangeAndSamplesDirectlyBelowIt) {
    for (const TunerRow& t : kRows) {
        SCOPED_TRACE(t.row);
        TunerStack s(t);
        s.start();
        // One MHz under the limit, such as 51 MHz for the E4000, so that Init itself has to start
        // in direct sampling.
        const double below = t.directBelowHz - 1e6;
        ASSERT_NE(s.select(2.4e6, below), nullptr);
        s.init();
        EXPECT_EQ(s.status().directSamplingActive, 2) << "Q input below the tuner";
        // (The top of an FC0012's range is where its PLL dividers run out.)
        const double steps[] = {t.directBelowHz, (t.minHz + t.maxHz) / 2, t.maxHz - 1e5, below,
                                t.minHz + 1e6};
        // For the E4000 the steps are 52, 1126, 2199.9, 51 and 53 MHz, expecting modes 0, 0, 0, 2,
        // 0. The limit itself belongs to the tuner, and the last step proves that the tuner comes
        // back after direct sampling.
        for (double rf : steps) {
            SCOPED_TRACE(rf);
            s.params->rxChannelA->tunerParams.rfFreq.rfHz = rf;
            ASSERT_EQ(s.update(zovizid_api_Update_Tuner_Frf), zovizid_api_Success);
            EXPECT_EQ(s.status().directSamplingActive, rf < t.directBelowHz ? 2 : 0);
        }
        s.waitBlocks(1);
        s.release();
    }
}

TEST(RtlTunersApi, GainsComeFromEachTunersList) {
    struct Case {
        const char* row;
        int lnaState;
        double gainDb;
    };
    // LNA state 0 is the highest gain and the states run down the ascending gain list. The FC0012
    // has 5 gains, so state 1 is the second highest, 17.9 dB; state 13 of the E4000's 14 is its
    // lowest, -1.0 dB.
    const Case cases[] = {
        {"RTL-E4000", 0, 42.0},   {"RTL-E4000", 13, -1.0}, {"RTL-FC0012", 1, 17.9},
        {"RTL-FC0013", 22, -9.9}, {"RTL-FC0013", 0, 19.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const TunerRow* row = nullptr;
        // The case's name must match a row of kRows, since the pointer is dereferenced right after
        // the search.
        for (const TunerRow& t : kRows)
            if (std::string(t.row) == c.row) row = &t;
        TunerStack s(*row);
        s.start();
        zovizid_api_RxChannelParamsT* rx = s.select(2.4e6, 400e6);
        ASSERT_NE(rx, nullptr);
        // Set before Init, so the gain has to be applied by Init and not by a later update.
        rx->tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lnaState);
        s.init();
        EXPECT_NEAR(s.status().gainDb, c.gainDb, 1e-9);
        // The wider tolerance leaves room for single-precision rounding of values such as 19.7.
        EXPECT_NEAR(rx->tunerParams.gain.gainVals.max, row->highestGain / 10.0, 1e-5);
        EXPECT_NEAR(rx->tunerParams.gain.gainVals.min, row->lowestGain / 10.0, 1e-5);
        s.release();
    }
}

TEST(RtlTunersApi, Fc2580ReportsNoGainAndNeverSteps) {
    TunerStack s(kRows[2]);
    // A strong signal that would make an AGC step down.
    s.start();
    s.dongle->setSignal({vs_sim::DongleSignal::Constant, 255, 255});
    zovizid_api_RxChannelParamsT* rx = s.select(2.4e6, 400e6);
    ASSERT_NE(rx, nullptr);
    rx->ctrlParams.agc.enable = 1;
    s.init();
    // With a single gain only state 0 is in the list; 5 and 27 lie beyond it and must still be
    // accepted and report 0 dB, with the AGC off and on.
    for (int lna : {0, 5, 27}) {
        for (int agc : {0, 1}) {
            rx->tunerParams.gain.LNAstate = static_cast<unsigned char>(lna);
            rx->ctrlParams.agc.enable = agc;
            ASSERT_EQ(s.update(zovizid_api_Update_Tuner_Gr | zovizid_api_Update_Ctrl_Agc),
                      zovizid_api_Success);
            EXPECT_EQ(s.status().gainDb, 0.0);
            EXPECT_EQ(rx->tunerParams.gain.gainVals.curr, 0.0f);
        }
    }
    // The loop ended with the AGC on, so these blocks of full-scale signal give it time to act if
    // it were going to.
    s.waitBlocks(20);
    EXPECT_EQ(s.status().gainDb, 0.0);
    EXPECT_EQ(rx->tunerParams.gain.gainVals.curr, 0.0f);
    s.release();
}

// The threshold is exclusive: exactly 300 MHz leaves bit 6 (0x40) low and one hertz more raises
// it. Going back checks that the bit is also cleared.
TEST(RtlTunersApi, Fc0012SwitchesGpio6Above300MHz) {
    TunerStack s(kRows[3]);
    s.start();
    ASSERT_NE(s.select(2.4e6, 300'000'000), nullptr);
    s.init();
    EXPECT_EQ(s.dongle->gpioOutput() & 0x40, 0);
    s.params->rxChannelA->tunerParams.rfFreq.rfHz = 300'000'001;
    ASSERT_EQ(s.update(zovizid_api_Update_Tuner_Frf), zovizid_api_Success);
    EXPECT_EQ(s.dongle->gpioOutput() & 0x40, 0x40);
    s.params->rxChannelA->tunerParams.rfFreq.rfHz = 300'000'000;
    ASSERT_EQ(s.update(zovizid_api_Update_Tuner_Frf), zovizid_api_Success);
    EXPECT_EQ(s.dongle->gpioOutput() & 0x40, 0);
    s.release();
}

TEST(RtlTunersApi, E4000ThatNeverLocksCannotBeTuned) {
    TunerStack s(kRows[0]);
    ASSERT_TRUE(s.dongle->setTunerOption("pll=never"));
    s.start();
    // Sampled directly, the tuner's PLL is not needed.
    ASSERT_NE(s.select(2.4e6, 30e6), nullptr);
    s.init();
    s.params->rxChannelA->tunerParams.rfFreq.rfHz = 100e6;
    zovizid_api_ErrT err = zovizid_api_Success;
    // The PLL message goes to stderr while the refusal goes to the log, so the two are checked
    // separately.
    std::string text = vs_test::captureStderr([&] { err = s.update(zovizid_api_Update_Tuner_Frf); });
    EXPECT_EQ(err, zovizid_api_RfUpdateError);
    EXPECT_NE(text.find("[E4K] PLL not locked for 100000000 Hz!\n"), std::string::npos) << text;
    EXPECT_EQ(s.log.count("Elonics E4000 cannot tune to 100000000 Hz"), 1);
    s.release();

    // Initialised there, the whole Init fails (the API reports any failed Init as such).
    ASSERT_NE(s.select(2.4e6, 100e6), nullptr);
    zovizid_api_CallbackFnsT fns{&vs_rtl_api::Recorder::onStream, nullptr, &vs_rtl_api::Recorder::onEvent};
    // Init is called directly here because its error code is what the test checks.
    text = vs_test::captureStderr([&] { err = zovizid_api_Init(s.device.dev, &fns, &s.recorder); });
    EXPECT_EQ(err, zovizid_api_Fail);
    EXPECT_NE(text.find("[E4K] PLL not locked for 100000000 Hz!\n"), std::string::npos) << text;
    // Only a release follows, without Uninit, because Init failed.
    zovizid_api_ReleaseDevice(&s.device);
}

// A frequency whose VCO does not fit 32 bits once wrapped into a valid one;
// it is refused like any other the PLL cannot make.
TEST(RtlTunersApi, Fc001xRefuseFrequenciesBeyondTheirVco) {
    // Both frequencies lie above their tuner's range, 948.6 and 1100 MHz. They are unsigned
    // because 3,000,000,000 does not fit a signed 32-bit integer.
    const std::pair<const TunerRow*, uint32_t> cases[] = {{&kRows[3], 1'500'000'000},
                                                          {&kRows[1], 3'000'000'000}};
    for (const auto& [row, hz] : cases) {
        SCOPED_TRACE(row->row);
        TunerStack s(*row);
        s.start();
        ASSERT_NE(s.select(2.4e6, 400e6), nullptr);
        s.init();
        s.params->rxChannelA->tunerParams.rfFreq.rfHz = hz;
        zovizid_api_ErrT err = zovizid_api_Success;
        const std::string text =
            vs_test::captureStderr([&] { err = s.update(zovizid_api_Update_Tuner_Frf); });
        EXPECT_EQ(err, zovizid_api_RfUpdateError);
        const std::string chip = row->type == TunerType::FC0012 ? "[FC0012]" : "[FC0013]";
        EXPECT_NE(text.find(chip + " no valid PLL combination found for " + std::to_string(hz) + " Hz!\n"),
                  std::string::npos)
            << text;
        s.release();
    }
}

}  // namespace
