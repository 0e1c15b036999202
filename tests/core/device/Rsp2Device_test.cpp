// The RSP2 driver against the emulated receiver: band filters, LNA states
// over the front-end attenuator, the AM port, its feature switches and its
// refusals.
#include "core/device/rsp2/Rsp2Device.h"

#include <gtest/gtest.h>

#include "core/device/ZudDeviceFixture.h"

namespace zovizid::device::test {
namespace {

constexpr uint8_t kRsp2 = 2;

// Gives the part of the programmed gain reduction that is not in the applied figure, as lnaGrDb
// minus appliedGrDb read through withProtocol. The static_cast is unchecked, so the fixture must
// hold an Rsp2Device.
int lnaPartDb(ZudDevice& z) {
    auto* rsp2 = static_cast<Rsp2Device*>(z.device.get());
    return rsp2->withProtocol([](const rsp2::Protocol& p) { return p.lnaGrDb - p.appliedGrDb; });
}

// The ASSERT on the pointer ends the test before modelInfo() would be called through null.
TEST(Rsp2Device, IsTheRsp2OfTheCatalogue) {
    ZudDevice z("RSP2", kRsp2);
    ASSERT_NE(z.device, nullptr);
    EXPECT_STREQ(z.device->modelInfo()->name, "RSP2");
    EXPECT_EQ(z.device->modelInfo()->productId, 0x3010);
}

// Init at each worked frequency, antenna A, the switches off: port 0x12
// carries antenna A (5), the reference output off (0x40) and the band
// filter; port 0x13 the bias-T off (0x01), the notch out (0x80) and the
// attenuator code. gRdB 40 throughout.
TEST(Rsp2Device, InitProgramsBandFilterAttenuatorAndGainWord) {
    // gRdB 40 is 0x28 and shares no bits with the flags ORed onto it, so each flag shows up
    // separately in the gain field: 40 | 0x100 | 0xC0 is 0x1E8. The two 30 MHz rows differ only in
    // the AM port, which adds 0x100 and raises the LNA part from 24 to 37 dB while both port bytes
    // stay the same.
    const struct {
        double mhz;
        int amPort;
        int lna;
        int gainField;
        int port12;
        int port13;
        int lnaPartDb;
    } cases[] = {
        {30, 0, 4, 40 | 0xC0, 0x45 | 0x10, 0x81 | 0x38, 24},
        {30, 1, 4, 40 | 0x100 | 0xC0, 0x45 | 0x10, 0x81 | 0x38, 37},
        {100, 0, 8, 40 | 0x100 | 0x200, 0x45 | 0x18, 0x81 | 0x14, 64},
        {100, 1, 8, 40 | 0x100 | 0x200, 0x45 | 0x18, 0x81 | 0x14, 64},  // the AM port serves below 60 MHz only
        {300, 0, 2, 40, 0x45 | 0x08, 0x81 | 0x24, 15},
        {500, 0, 5, 40 | 0x100 | 0x200, 0x45 | 0x18, 0x81 | 0x24, 41},
        {1500, 0, 2, 40, 0x45 | 0x38, 0x81 | 0x14, 10},  // 21 dB of attenuator counts 10 above 1 GHz
    };
    // Each row gets its own device and receiver, and its parameters are set before init, so the
    // gain field and port bytes read back come from that row's programming alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz, AM port " << c.amPort << ", LNA state " << c.lna);
        ZudDevice z("RSP2", kRsp2);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        z.rx().tunerParams.gain.gRdB = 40;
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        z.rx().rsp2TunerParams.amPortSel = c.amPort;
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        z.expectBridgeWordFirst(0x8008);
        EXPECT_EQ(z.lastGainField(), c.gainField);
        EXPECT_EQ(z.gpio(0x12), c.port12);
        EXPECT_EQ(z.gpio(0x13), c.port13);
        EXPECT_EQ(z.gpio(0x00), 0x00);
        EXPECT_EQ(z.gpio(0x01), 0x00);
        EXPECT_EQ(lnaPartDb(z), c.lnaPartDb);
        EXPECT_FALSE(z.rig.receiver->biasTOn());
    }
}

// The highest LNA state taken depends on the frequency and, at 30 MHz, on the port: state 5 passes
// on port 0 but is refused on port 1, where 4 still passes. At 500 MHz state 5 passes and 6 does
// not, while 300 MHz takes 8.
TEST(Rsp2Device, LnaStatesFollowTheBandAndThePort) {
    const struct {
        double mhz;
        int amPort;
        int lna;
        zovizid_api_ErrT result;
    } cases[] = {
        {30, 0, 5, zovizid_api_Success},  {30, 1, 5, zovizid_api_OutOfRange}, {30, 1, 4, zovizid_api_Success},
        {500, 0, 5, zovizid_api_Success}, {500, 0, 6, zovizid_api_OutOfRange}, {300, 0, 8, zovizid_api_Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz, AM port " << c.amPort << ", LNA state " << c.lna);
        ZudDevice z("RSP2", kRsp2);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        z.rx().rsp2TunerParams.amPortSel = c.amPort;
        // Init runs with the LNA state the fixture starts with. The state under test is set only
        // afterwards, so a refusal comes from the gain update and not from init.
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
        z.rx().tunerParams.gain.gRdB = 40;
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        EXPECT_EQ(z.update(0x8000), c.result);
        if (c.result != zovizid_api_Success) {
            // The closing bracket is part of the searched text, so the number must match to its
            // last digit.
            EXPECT_EQ(z.sink.count("LNAstate=" + std::to_string(c.lna) + ")"), 1) << z.sink.all();
        }
    }
}

// The AM port's band word loses bit 0x800, below 60 MHz only.
TEST(Rsp2Device, TheAmPortClearsBit11OfTheBandWordBelow60MHz) {
    // Starting from 0xFFFF makes any cleared bit visible: 0xFFFF without 0x800 is 0xF7FF. The 100
    // MHz row selects the AM port too and must come back unchanged.
    const struct {
        double mhz;
        int amPort;
        int32_t word;
    } cases[] = {{30, 1, 0xF7FF}, {30, 0, 0xFFFF}, {100, 1, 0xFFFF}};
    for (const auto& c : cases) {
        ZudDevice z("RSP2", kRsp2);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        z.rx().rsp2TunerParams.amPortSel = c.amPort;
        ASSERT_EQ(z.command([&] { return z.device->init(); }), zovizid_api_Success);
        auto* rsp2 = static_cast<Rsp2Device*>(z.device.get());
        EXPECT_EQ(rsp2->withProtocol([](const rsp2::Protocol& p) { return p.adjustBandWord(0xFFFF); }), c.word)
            << c.mhz << " MHz, AM port " << c.amPort;
    }
}

// The nine states are 0 to 8, so 8 is the last one accepted and 9 the first refused. The refusal
// leaves its text in the error record and one line in the log, the latter naming error 3.
TEST(Rsp2Device, InitAcceptsNineLnaStates) {
    for (int lna : {8, 9}) {
        ZudDevice z("RSP2", kRsp2);
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(lna);
        EXPECT_EQ(z.command([&] { return z.device->init(); }), lna == 8 ? zovizid_api_Success : zovizid_api_OutOfRange);
        if (lna == 9) {
            EXPECT_STREQ(z.rig.errorRecord.info.message, "Tuner1: gain LNAstate out of range (0:8) = 9");
            EXPECT_EQ(z.sink.count("Tuner1: device parameter check returned error 3"), 1) << z.sink.all();
        }
    }
}

// Each own switch changes only its bits; the AM port programs band and gain again.
TEST(Rsp2Device, OwnSwitchesChangeOnlyTheirBits) {
    // mask covers the bits a switch owns and bits is what they must hold afterwards. Bias-T and
    // reference output are active low, so switching them on clears their bit. The notch uses a
    // pair that swaps from 0x80 to 0x40: a port 0x13 byte of 0x95 would become 0x55.
    const struct {
        const char* name;
        uint32_t reason;
        void (*set)(ZudDevice&);
        uint8_t port;
        uint8_t mask;
        uint8_t bits;
    } cases[] = {
        {"bias-T", 0x80, [](ZudDevice& z) { z.rx().rsp2TunerParams.biasTEnable = 1; }, 0x13, 0x01, 0x00},
        {"antenna B", 0x200, [](ZudDevice& z) { z.rx().rsp2TunerParams.antennaSel = 6; }, 0x12, 0x07, 0x06},
        {"no antenna", 0x200, [](ZudDevice& z) { z.rx().rsp2TunerParams.antennaSel = 0; }, 0x12, 0x07, 0x00},
        {"RF notch", 0x400, [](ZudDevice& z) { z.rx().rsp2TunerParams.rfNotchEnable = 1; }, 0x13, 0xC0, 0x40},
        {"reference", 0x800, [](ZudDevice& z) { z.dev().rsp2Params.extRefOutputEn = 1; }, 0x12, 0x40, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZudDevice z("RSP2", kRsp2);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
        // The expected byte is built from the one read before the update, so the test also catches
        // a switch that disturbs the band filter or attenuator bits sharing its port.
        const int before = z.gpio(c.port);
        c.set(z);
        const size_t from = z.logSize();
        ASSERT_EQ(z.update(c.reason), zovizid_api_Success) << z.sink.all();
        const auto log = z.logSince(from);
        // Exactly one transfer is allowed, and the ASSERT also protects the reads of log[0] below.
        // The upper byte of its value is the port, the lower byte the data.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].request, 0x49);
        EXPECT_EQ(log[0].value >> 8, c.port);
        EXPECT_EQ(z.gpio(c.port), (before & ~c.mask) | c.bits);
        EXPECT_EQ(z.rig.receiver->biasTOn(), c.reason == 0x80);
    }
}

// At 30 MHz the port matters, so switching it must give the same gain field and LNA part as an
// init on that port: 37 dB on port 1. Switching back shows that the extra 0x100 is removed again.
TEST(Rsp2Device, TheAmPortReprogramsBandAndGain) {
    ZudDevice z("RSP2", kRsp2);
    z.rx().tunerParams.rfFreq.rfHz = 30e6;
    z.rx().tunerParams.gain.gRdB = 40;
    z.rx().tunerParams.gain.LNAstate = 4;
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
    EXPECT_EQ(z.lastGainField(), 40 | 0xC0);
    z.rx().rsp2TunerParams.amPortSel = 1;
    ASSERT_EQ(z.update(0x100), zovizid_api_Success) << z.sink.all();
    EXPECT_EQ(z.lastGainField(), 40 | 0x100 | 0xC0);
    EXPECT_EQ(lnaPartDb(z), 37);
    // The update writes the resulting gain into the caller's record, so the two ports can be
    // compared through gainVals.curr.
    const float onPort = z.rx().tunerParams.gain.gainVals.curr;
    z.rx().rsp2TunerParams.amPortSel = 0;
    ASSERT_EQ(z.update(0x100), zovizid_api_Success);
    EXPECT_EQ(z.lastGainField(), 40 | 0xC0);
    EXPECT_NE(z.rx().tunerParams.gain.gainVals.curr, onPort);

    // A port number of 2 must be refused before anything is sent: the control log keeps its
    // length.
    const size_t from = z.logSize();
    z.rx().rsp2TunerParams.amPortSel = 2;
    EXPECT_EQ(z.update(0x100), zovizid_api_OutOfRange);
    EXPECT_EQ(z.sink.count("Tuner1: AM port select err=3"), 1) << z.sink.all();
    EXPECT_EQ(z.logSize(), from);
}

TEST(Rsp2Device, AFailedSwitchWriteReturns7AndIsLoggedByItsStep) {
    ZudDevice z("RSP2", kRsp2);
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
    // Set only after init, because init programs port 0x13 as well and would meet the failure
    // first.
    z.failGpioWrite(0x13);
    z.rx().rsp2TunerParams.biasTEnable = 1;
    EXPECT_EQ(z.update(0x80), zovizid_api_HwError);
    EXPECT_EQ(z.sink.count("Tuner1: bias-T control err=7"), 1) << z.sink.all();
    EXPECT_STREQ(z.rig.errorRecord.info.function, "rsp2BiasT");
}

TEST(Rsp2Device, UninitAndCloseLeaveTheBiasTOff) {
    // The enable flag lives in a different parameter block from one model to another, so the
    // shared check takes a callback that sets it.
    expectUninitAndCloseLeaveTheBiasTOff("RSP2", kRsp2, [](ZudDevice& z) { z.rx().rsp2TunerParams.biasTEnable = 1; });
}

}  // namespace
}  // namespace zovizid::device::test
