// The RSPduo protocol against a scripted Io: tuner selection, the dual
// GPIO start-up, the per-tuner bits, the gain slots of dual-tuner mode, the
// shut-down and the sample-rate rules of each tuner mode.
#include "core/device/rspduo/RspDuoProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/device/ParamStore.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rsp1a/FakeIo.h"

namespace zovizid::device::rspduo::test {
namespace {

using rsp1a::test::FakeIo;
using rsp1a::test::reg;
using rsp1a::test::Transfer;

// The tests run a Protocol in one tuner mode at a time and judge it by the transfers a FakeIo
// recorded, by its messages and by the protocol's copies of the GPIO registers. setUpFor resets
// parameters and recorder, attaches the chosen tuner and sets the mode; init then programs the
// hardware, and tests that go on to update call ackAll first so that no change is outstanding.
// Expected expander writes are built with the register in the high byte and the data in the low
// byte: register 0x13 with 0x7F gives 0x137F.
Transfer dual(uint8_t request, uint8_t r, uint8_t byte) {
    return {0x40, request, static_cast<uint16_t>(r << 8 | byte), 0x40};
}

class RspDuoProtocolTest : public ::testing::Test {
protected:
    // Prepares one case completely, so table tests can call it for each row. It stops before init,
    // which leaves the caller free to change parameters that init reads.
    void setUpFor(uint32_t mode, uint32_t tuner, double fsHz = 2e6, double duoFs = 0.0) {
        const auto apiMode = static_cast<zovizid_api_RspDuoModeT>(mode);
        // The defaults have to come first, as they fill the same blocks that the lines below
        // adjust.
        defaultDeviceParams(params.blocks(), apiMode, false, duoFs);
        params.dev.fsFreq.fsHz = fsHz;
        // Both channels get the same gain and frequency, so a case starts alike on either tuner.
        // The AGC is off so that the gain stays what the test set.
        for (auto* rx : {&params.rxA, &params.rxB}) {
            rx->ctrlParams.agc.enable = 0;
            rx->tunerParams.gain.gRdB = 40;
            rx->tunerParams.rfFreq.rfHz = 100e6;
        }
        // The object is overwritten in place, which drops old transfers and any scripted failure
        // while the address passed to attachFor stays the same.
        io = FakeIo{};
        // Any tuner value other than kTunerB attaches channel A, so dual-tuner cases work from the
        // parameters of channel A.
        protocol.attachFor(3, &params.dev, tuner == kTunerB ? &params.rxB : &params.rxA, params.internal, &io);
        protocol.configure(mode, tuner, duoFs);
    }
    // Returns the protocol's own toggles to it, as the device would after taking the changes over.
    // All three kinds are acknowledged together.
    void ackAll() {
        const uint8_t toggles[3] = {protocol.gainToggle, protocol.rfToggle, protocol.fsToggle};
        protocol.ackToggles(toggles);
    }
    // Collects the writes of register 0x13 through request 0x4A, in the order sent. The top two
    // bits of that register select the tuner.
    std::vector<Transfer> selects() const {
        std::vector<Transfer> out;
        for (const Transfer& t : io.transfers)
            if (t.request == 0x4A && (t.value >> 8) == 0x13) out.push_back(t);
        return out;
    }

    device::test::ParamStore params;
    FakeIo io;
    Protocol protocol;
};

TEST_F(RspDuoProtocolTest, InitStartsTheBridgeAndTheDualGpioThenSelectsOnce) {
    const struct {
        uint32_t mode, tuner;
        // Bits 7 and 6 hold the selection: 01 for tuner A, 11 for tuner B and 10 for both. The
        // lower six bits are still all ones at this point.
        uint8_t select;
    } cases[] = {
        {kModeSingle, kTunerA, 0x7F},
        {kModeSingle, kTunerB, 0xFF},
        {kModeDual, kTunerA, 0xBF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " tuner " << c.tuner);
        setUpFor(c.mode, c.tuner, c.mode == kModeDual ? 6e6 : 2e6, c.mode == kModeDual ? 6e6 : 0.0);
        if (c.mode == kModeDual) params.rxA.tunerParams.ifType = 1620;
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        // Transfer 0 and the nine start-up writes are indexed below, so a shorter record must end
        // the test here.
        ASSERT_GE(io.transfers.size(), 10u);
        EXPECT_EQ(io.transfers[0], reg(0x08, 0xEA80));
        // Register 0x13 is written twice: first with all ones, then with the selection. The order
        // counts, as each entry is compared with the transfer at its own position.
        const std::vector<Transfer> startUp = {
            dual(0x4A, 0x12, 0x9F), dual(0x4A, 0x13, 0xFF), dual(0x4A, 0x13, c.select), dual(0x4A, 0x00, 0),
            dual(0x4A, 0x01, 0),    dual(0x4B, 0x12, 0xFF), dual(0x4B, 0x13, 0xFF),     dual(0x4B, 0x00, 0),
            dual(0x4B, 0x01, 0),
        };
        for (size_t k = 0; k < startUp.size(); ++k) {
            EXPECT_EQ(io.transfers[k + 1], startUp[k]) << k << ": " << rsp1a::test::describe(io.transfers[k + 1]);
        }
        // Every later write of the select register keeps the tuner's pattern.
        const auto all = selects();
        // Entry 0 is the all-ones write made before the selection, so the check starts at 1. The
        // mask leaves out the low bits because tuner B's band code is kept there and may change.
        for (size_t k = 1; k < all.size(); ++k) EXPECT_EQ(all[k].value & 0xC0, c.select & 0xC0) << k;
        EXPECT_EQ(protocol.selectedTuner, c.mode == kModeDual ? kTunerBoth : c.tuner);
    }
}

TEST_F(RspDuoProtocolTest, TunerSelectWritesOnlyAChange) {
    setUpFor(kModeSingle, kTunerA);
    // Four calls give three writes, because the repeated selection of tuner 2 sends nothing. init
    // has not run, so the low six bits are ones in each write.
    EXPECT_EQ(protocol.tunerSelect(2), 0);
    EXPECT_EQ(protocol.tunerSelect(2), 0);
    EXPECT_EQ(protocol.tunerSelect(1), 0);
    EXPECT_EQ(protocol.tunerSelect(3), 0);
    const std::vector<Transfer> expected = {dual(0x4A, 0x13, 0xFF), dual(0x4A, 0x13, 0x7F), dual(0x4A, 0x13, 0xBF)};
    EXPECT_EQ(io.transfers, expected);
    // A failed select keeps the old selection and reports.
    io.failWhen = [](const Transfer&) { return true; };
    // The selection is 3 at this point, so asking for 2 is a real change and reaches the failing
    // write.
    EXPECT_EQ(protocol.tunerSelect(2), 7);
    EXPECT_EQ(protocol.selectedTuner, 3u);
    EXPECT_EQ(io.lastMessage(), "dual GPIO write failed 0x00000001");
}

TEST_F(RspDuoProtocolTest, BiasTOnTunerTwoOnlyAndOffAtShutDown) {
    const struct {
        uint32_t tuner;
        bool on;
    } cases[] = {{kTunerA, false}, {kTunerB, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuner);
        setUpFor(kModeSingle, c.tuner);
        // Both channels ask for the bias-T, so the difference between the two cases comes from the
        // tuner and not from the parameters.
        params.rxA.rspDuoTunerParams.biasTEnable = 1;
        params.rxB.rspDuoTunerParams.biasTEnable = 1;
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        // The bit is active low: bit 1 clear means the bias-T is on.
        EXPECT_EQ((protocol.features.duoGpio12 & 0x02) == 0, c.on);
        ackAll();
        // Marks the end of the init traffic, so that the checks below see just what uninit sends.
        const size_t before = io.transfers.size();
        ASSERT_EQ(protocol.uninit(false), 0);
        const std::vector<Transfer> tail(io.transfers.begin() + static_cast<long>(before), io.transfers.end());
        // Bias-T off first, then the tuner's front end, the seven words and the expanders parked.
        ASSERT_GE(tail.size(), 13u);
        // Finds the first 0x4B write of the shut-down. It must be to register 0x12 with bit 1 set,
        // which is bias-T off, and this holds for tuner A too, where it was never on.
        size_t k = 0;
        while (k < tail.size() && tail[k].request != 0x4B) ++k;
        ASSERT_LT(k, tail.size());
        EXPECT_EQ(tail[k].value >> 8, 0x12);
        EXPECT_EQ(tail[k].value & 0x02, 0x02);
        const std::vector<uint32_t> words = {0x73000, 0x14001, 0x201982, 0x3, 0x4, 0x289C05, 0x200016};
        // std::search matches a contiguous run, so the seven words must come in this order with no
        // other transfer between them.
        auto it = std::search(tail.begin(), tail.end(), words.begin(), words.end(),
                              [](const Transfer& t, uint32_t w) { return t == reg(0x09, w); });
        ASSERT_NE(it, tail.end());
        // Index of the transfer right after the seven words. The four parking writes must start
        // exactly there.
        const long at = it - tail.begin() + 7;
        const std::vector<Transfer> parked = {dual(0x4A, 0x00, 0xDF), dual(0x4A, 0x01, 0xFF), dual(0x4B, 0x00, 0xFF),
                                              dual(0x4B, 0x01, 0xFF)};
        ASSERT_GE(tail.size(), static_cast<size_t>(at) + 4);
        EXPECT_TRUE(std::equal(parked.begin(), parked.end(), tail.begin() + at));
        // The stored register value must agree with what was sent, or a later write built from it
        // would switch the bias-T on again.
        EXPECT_EQ(protocol.features.duoGpio12 & 0x02, 0x02);
    }
}

TEST_F(RspDuoProtocolTest, DualModeTakesTwoOutstandingGainUpdates) {
    setUpFor(kModeDual, kTunerA, 6e6, 6e6);
    params.rxA.tunerParams.ifType = 1620;
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    ackAll();
    // Two changes fit before any acknowledgement. The third returns 4 and must leave the transfer
    // count as it was.
    EXPECT_EQ(protocol.applyAgcGain(30), 0);
    EXPECT_EQ(protocol.applyAgcGain(31), 0);
    const size_t sent = io.transfers.size();
    EXPECT_EQ(protocol.applyAgcGain(32), 4);
    EXPECT_EQ(io.transfers.size(), sent);
    // After init each tuner is programmed on its own: the AGC's is tuner 1's.
    EXPECT_EQ(io.lastMessage(), "Tuner1: previous gain update not received (or timed out)");
    // One acknowledgement (the newest toggle) frees both.
    ackAll();
    EXPECT_EQ(protocol.applyAgcGain(32), 0);

    // A single tuner takes one.
    setUpFor(kModeSingle, kTunerB);
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    ackAll();
    EXPECT_EQ(protocol.applyAgcGain(30), 0);
    EXPECT_EQ(protocol.applyAgcGain(31), 4);
    EXPECT_EQ(io.lastMessage(), "Tuner2: previous gain update not received (or timed out)");
}

TEST_F(RspDuoProtocolTest, SampleRateUpdatesByMode) {
    const struct {
        uint32_t mode;
        // duoFs is the rate given to configure, and here it equals the starting rate in the dual
        // and master rows. newFs is the rate asked for after init.
        double fsHz, duoFs, newFs;
        int32_t result;
    } cases[] = {
        {kModeSingle, 2e6, 0.0, 3e6, 0},
        {kModeDual, 6e6, 6e6, 8e6, 2},
        {kModeMaster, 8e6, 8e6, 6e6, 2},
        {kModeMaster, kRate8192Hz, kRate8192Hz, 8e6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.fsHz);
        setUpFor(c.mode, kTunerA, c.fsHz, c.duoFs);
        if (c.mode == kModeDual) params.rxA.tunerParams.ifType = 1620;
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        ackAll();
        params.dev.fsFreq.fsHz = c.newFs;
        // Bit 0x1 asks for the sample rate update. The protocol's own tuner number is passed, and
        // the expected message is built from the same number.
        EXPECT_EQ(protocol.update(protocol.tuner, 0x1, 0), c.result);
        if (c.result == 2) {
            EXPECT_EQ(io.lastMessage(),
                      "Tuner" + std::to_string(protocol.tuner) + ": can't update Fs in RspDuo Dual Mode");
        }
    }
}

TEST_F(RspDuoProtocolTest, MasterModeAcceptsItsThreeRatesOnly) {
    const struct {
        uint32_t mode;
        double fsHz;
        int32_t result;
    } cases[] = {
        {kModeMaster, kRate8192Hz, 0}, {kModeMaster, 8e6, 0}, {kModeMaster, 7e6, 3}, {kModeSingle, 7e6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.fsHz);
        setUpFor(c.mode, kTunerA, c.fsHz, c.fsHz);
        EXPECT_EQ(protocol.init(), c.result) << io.lastMessage();
        if (c.result == 3) {
            EXPECT_EQ(io.lastMessage(),
                      "fsFreq fsHz out of range for master/slave mode(6000000.0 or 8000000.0 or 8192000.0) = "
                      "7000000.0");
        }
    }
}

TEST_F(RspDuoProtocolTest, EightPointOneNineTwoFlag) {
    // In single mode configure leaves the flag off although the rate passed is kRate8192Hz. The
    // explicit setter below turns it on in the same mode.
    setUpFor(kModeSingle, kTunerA, 2e6, kRate8192Hz);
    EXPECT_FALSE(protocol.is8192);
    protocol.setDuoSampleFreq(kRate8192Hz);
    EXPECT_TRUE(protocol.is8192);
    setUpFor(kModeMaster, kTunerB, kRate8192Hz, kRate8192Hz);
    EXPECT_TRUE(protocol.is8192);
    // The slave is the tuner that the master does not use, here A because the master is on B.
    EXPECT_EQ(protocol.slaveTuner, kTunerA);
}

TEST_F(RspDuoProtocolTest, FeatureSwitchesByTuner) {
    setUpFor(kModeSingle, kTunerA);
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    ackAll();
    // The bias-T belongs to tuner 2: from tuner 1 it is refused and writes nothing.
    params.rxA.rspDuoTunerParams.biasTEnable = 1;
    // The count is taken after init and ackAll, so an equal count afterwards proves that the
    // refusal came before any transfer.
    size_t sent = io.transfers.size();
    EXPECT_EQ(protocol.update(1, 0x8000000, 0), 2);
    EXPECT_EQ(io.transfers.size(), sent);
    EXPECT_STREQ(protocol.failedStep.step, "bias-T control: wrong tuner");
    // The broadcast notch of tuner A: bit 4 of port 0x12, one transfer.
    params.rxA.rspDuoTunerParams.rfNotchEnable = 1;
    sent = io.transfers.size();
    EXPECT_EQ(protocol.update(1, 0x40000000, 0), 0);
    ASSERT_EQ(io.transfers.size(), sent + 1);
    EXPECT_EQ(io.transfers.back().request, 0x4B);
    // The notch bit is active low like the bias-T bit, so enabling the notch clears bit 4.
    EXPECT_EQ(io.transfers.back().value & 0x10, 0);
    // The tuner-1 AM notch from tuner 2 is refused.
    EXPECT_EQ(protocol.features.rspDuoTuner1AmNotch(2, true), 3);
    EXPECT_EQ(io.lastMessage(), "wrong tuner 2");
    // AM port 2 is out of range.
    params.rxA.rspDuoTunerParams.tuner1AmPortSel = 2;
    EXPECT_EQ(protocol.update(1, 0x10000000, 0), 3);
    // One message covers both causes. Here the tuner is right and the port, 2, is beyond the range
    // of 0 to 1.
    EXPECT_EQ(io.lastMessage(), "port out of range[0:1] 2 or wrong tuner 1");
}

TEST_F(RspDuoProtocolTest, AmPortRangeOnTunerOne) {
    setUpFor(kModeSingle, kTunerA);
    params.rxA.tunerParams.rfFreq.rfHz = 10e6;
    params.rxA.rspDuoTunerParams.tuner1AmPortSel = 1;
    // State 4 is the highest of the AM port's five states, 0 to 4, so init passes at the very
    // limit.
    params.rxA.tunerParams.gain.LNAstate = 4;
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    // State 5 is beyond the AM port's states.
    ackAll();
    params.rxA.tunerParams.gain.LNAstate = 5;
    // The message lists several state counts; the one that refuses 5 is numStatesAMPort=5, as the
    // other counts are all larger.
    EXPECT_EQ(protocol.update(1, 0x8000, 0), 3);
    EXPECT_EQ(io.lastMessage(),
              "Tuner1: minGr=" + std::to_string(params.rxA.tunerParams.gain.minGr) +
                  " maxGr=59 band=0 AmPortSel=1 numStates=10 numStatesAMPort=5 numStatesAM=7 numStatesLBand=9");
    // With AM port 1 selected the range ends below 61 MHz, although the same tuner works at far
    // higher frequencies on its other port.
    EXPECT_EQ(protocol.checkRfRange(61e6), 3);
    EXPECT_EQ(io.lastMessage(), "Tuner1: rfHz out of range for AM port 1 61000000.0Hz");
}

// The band word the tuner is programmed with at init: on tuner 1's AM port
// below 60 MHz without bit 0x800, elsewhere the family's word. In dual-tuner
// mode tuner 1 takes its AM port after the common bring-up.
TEST_F(RspDuoProtocolTest, AmPortBandWordAtInit) {
    const struct {
        uint32_t mode, tuner;
        int32_t amPort;
        double rfHz;
        // True when tuner 1, AM port 1 and a frequency below 60 MHz come together. Each of the
        // three false rows breaks exactly one of these conditions.
        bool cleared;
    } cases[] = {
        {kModeSingle, kTunerA, 1, 10e6, true},
        {kModeSingle, kTunerA, 0, 10e6, false},
        {kModeSingle, kTunerB, 1, 10e6, false},
        {kModeSingle, kTunerA, 1, 100e6, false},
        {kModeDual, kTunerA, 1, 10e6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " tuner " << c.tuner << " AM port " << c.amPort
                                        << " at " << c.rfHz);
        const bool dualMode = c.mode == kModeDual;
        setUpFor(c.mode, c.tuner, dualMode ? 6e6 : 2e6, dualMode ? 6e6 : 0.0);
        zovizid_api_RxChannelParamsT& rx = c.tuner == kTunerB ? params.rxB : params.rxA;
        if (dualMode) rx.tunerParams.ifType = 1620;
        rx.tunerParams.rfFreq.rfHz = c.rfHz;
        rx.tunerParams.gain.LNAstate = 0;
        rx.rspDuoTunerParams.tuner1AmPortSel = c.amPort;
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        // Computed after init from the band and IF that the protocol settled on, so the
        // expectation follows the protocol's own choice.
        const int32_t family =
            common::rsp::ifBandwidthWord(protocol.band, rx.tunerParams.bwType, protocol.ifKHz, false);
        const int32_t expected = c.cleared ? (family & ~0x800) : family;
        const int32_t other = c.cleared ? family : (family & ~0x800);
        // The last of the two words sent is the one in force (in dual-tuner
        // mode the common bring-up sent the family's word to both tuners).
        int32_t last = -1;
        // Goes through the whole record and overwrites on each match, so a correct word followed
        // by the wrong one is still caught.
        for (const Transfer& t : io.transfers) {
            for (int32_t word : {expected, other})
                if (t == reg(0x09, static_cast<uint32_t>(word))) last = word;
        }
        EXPECT_EQ(last, expected);
    }
}

TEST_F(RspDuoProtocolTest, BandCodesAndTunerABandBitFollowTheRf) {
    // Tuner A's band code in 0x4A/0x12 bits 0-4, tuner B's in 0x4A/0x13 bits
    // 1-5; 0x4B/0x12 bit 0 is clear only below 2 MHz (sub-band value 1).
    const struct {
        double rfHz;
        // A code can serve more than one band: 100 MHz and 600 MHz both give 4, 200 MHz and 1500
        // MHz both give 20.
        uint8_t code;
        bool bit0;
    } cases[] = {
        {0.3e6, 0, false}, {1.5e6, 0, false}, {5e6, 2, true},   {20e6, 1, true},    {40e6, 3, true},
        {55e6, 0, true},   {100e6, 4, true},  {200e6, 20, true}, {290e6, 8, true},  {350e6, 24, true},
        {400e6, 16, true}, {600e6, 4, true},  {1500e6, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rfHz);
        for (uint32_t tuner : {kTunerA, kTunerB}) {
            setUpFor(kModeSingle, tuner);
            (tuner == kTunerA ? params.rxA : params.rxB).tunerParams.rfFreq.rfHz = c.rfHz;
            ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
            if (tuner == kTunerA) {
                EXPECT_EQ(protocol.features.duoRefGpio12 & 0x1F, c.code);
                EXPECT_EQ((protocol.features.duoGpio12 & 0x01) != 0, c.bit0);
            } else {
                // Tuner B's code sits one bit higher than tuner A's, so it is shifted down first:
                // code 2 at 5 MHz is held as 4 in the register.
                EXPECT_EQ((protocol.duoRefGpio13 >> 1) & 0x1F, c.code);
                EXPECT_EQ(protocol.features.duoGpio12 & 0x01, 0x01);  // tuner A's, untouched
            }
        }
    }
}

TEST_F(RspDuoProtocolTest, AFailedBandFilterWriteIsReportedNotPassedOver) {
    setUpFor(kModeSingle, kTunerA);
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    ackAll();
    // A new band: every dual GPIO write of the band is made, the failure is the result.
    io.failWhen = [](const Transfer& t) { return t.request == 0x4A && (t.value >> 8) == 0x12; };
    params.rxA.tunerParams.rfFreq.rfHz = 500e6;
    // Taken after init, which writes the same registers, so that the count below covers the band
    // change alone.
    const size_t before = io.transfers.size();
    EXPECT_EQ(protocol.update(1, 0x20000, 0), 7);
    EXPECT_EQ(io.lastMessage(), "Tuner1: GPIO write failed 0x00000001");
    size_t bandWrites = 0;
    for (size_t k = before; k < io.transfers.size(); ++k) {
        const Transfer& t = io.transfers[k];
        // The comparison adds 1 or 0. Registers 0x12 and 0x13 of both requests count, and reaching
        // four shows that the failed write did not stop the ones after it.
        bandWrites += (t.request == 0x4A || t.request == 0x4B) && ((t.value >> 8) == 0x12 || (t.value >> 8) == 0x13);
    }
    EXPECT_EQ(bandWrites, 4u);
}

}  // namespace
}  // namespace zovizid::device::rspduo::test
