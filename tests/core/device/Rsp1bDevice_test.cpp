// The RSP1B driver against the emulated receiver: the control transfers of
// init, band and gain programming, its feature switches and its refusals.
#include "core/device/rsp1b/Rsp1bDevice.h"

#include <gtest/gtest.h>

#include "core/device/ZudDeviceFixture.h"

namespace zovizid::device::test {
namespace {

constexpr uint8_t kRsp1b = 6;

TEST(Rsp1bDevice, IsTheRsp1bOfTheCatalogue) {
    ZudDevice z("RSP1B", kRsp1b);
    ASSERT_NE(z.device, nullptr);
    EXPECT_STREQ(z.device->modelInfo()->name, "RSP1B");
    EXPECT_EQ(z.device->modelInfo()->productId, 0x3050);
    EXPECT_EQ(z.device->modelInfo()->hwVersion, 6);
}

// Init at each worked frequency: the bridge word first, then the band and
// gain bits on ports 0x12 and 0x13 with the latch writes, and the tuner's
// LNA control field. gRdB 40 throughout.
TEST(Rsp1bDevice, InitProgramsBandAndGainAtTheWorkedFrequencies) {
    const struct {
        double mhz;
        int lna;
        int gainField;  // gRdB with the 19 dB (0x100) and band-step (0xC0 or 0x200) bits
        int port12;     // band bit 0x80, LNA bit 0x20; the feature bits off (set)
        int port13;     // band code (0x01, 0x02, 0x40, 0x80) and attenuator code (0x04-0x10); 0x20 kept
        int lnaReductionDb;
    } cases[] = {
        {20, 4, 40 | 0x100, 0xFF, 0x20 | 0x02 | 0x0C, 37},
        {45, 6, 40 | 0x100 | 0xC0, 0x7F, 0x20 | 0x01 | 0x0C, 61},
        {55, 7, 40, 0x7F, 0x20 | 0x01 | 0x0C, 38},
        {100, 4, 40, 0xFF, 0x20 | 0x81 | 0x1C, 20},
        {100, 3, 40, 0xDF, 0x20 | 0x81 | 0x0C, 18},
        {330, 9, 40 | 0xC0, 0x7F, 0x20 | 0x00 | 0x0C, 62},
        {1500, 8, 40 | 0x100 | 0x200, 0xFF, 0x20 | 0x41 | 0x0C, 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz, LNA state " << c.lna);
        ZudDevice z("RSP1B", kRsp1b);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        z.rx().tunerParams.gain.gRdB = 40;
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        z.expectBridgeWordFirst(0x8008);
        const auto log = z.rig.receiver->controlLog();
        EXPECT_EQ(z.lastGainField(), c.gainField);
        EXPECT_EQ(z.gpio(0x12), c.port12);
        EXPECT_EQ(z.gpio(0x13), c.port13);
        EXPECT_EQ(z.gpio(0x00), 0x00);
        EXPECT_EQ(z.gpio(0x01), 0x00);
        EXPECT_EQ(ZudDevice::gpioWrites(log, 0x4A) + ZudDevice::gpioWrites(log, 0x4B), 0u);
        EXPECT_FALSE(z.rig.receiver->biasTOn());
        auto* rsp1b = static_cast<Rsp1bDevice*>(z.device.get());
        EXPECT_EQ(rsp1b->withProtocol([](const rsp1b::Protocol& p) { return p.lnaGrDb - p.appliedGrDb; }),
                  c.lnaReductionDb);
    }
}

// Each own switch changes only its bit of port 0x12 and writes nothing else.
TEST(Rsp1bDevice, OwnSwitchesChangeOnlyTheirBitOfPort12) {
    const struct {
        const char* name;
        uint32_t reason;
        uint8_t bit;
        void (*enable)(ZudDevice&);
    } cases[] = {
        {"bias-T", 0x10, 0x02, [](ZudDevice& z) { z.rx().rsp1aTunerParams.biasTEnable = 1; }},
        {"broadcast notch", 0x20, 0x10, [](ZudDevice& z) { z.dev().rsp1aParams.rfNotchEnable = 1; }},
        {"DAB notch", 0x40, 0x40, [](ZudDevice& z) { z.dev().rsp1aParams.rfDabNotchEnable = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZudDevice z("RSP1B", kRsp1b);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
        const int before = z.gpio(0x12);
        const float gainBefore = z.rx().tunerParams.gain.gainVals.curr;
        c.enable(z);
        const size_t from = z.logSize();
        ASSERT_EQ(z.update(c.reason), zovizid_api_Success) << z.sink.all();
        const auto log = z.logSince(from);
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].request, 0x49);
        EXPECT_EQ(log[0].value, 0x1200 | (before & ~c.bit));
        EXPECT_EQ(z.gpio(0x12), before & ~c.bit);
        EXPECT_EQ(z.rig.receiver->biasTOn(), c.reason == 0x10);
        if (c.reason == 0x40) {
            // The DAB notch's loss is in the figures: the gain is programmed again.
            EXPECT_GT(log.size(), 1u);
            EXPECT_LT(z.rx().tunerParams.gain.gainVals.curr, gainBefore);
        } else {
            EXPECT_EQ(log.size(), 1u);
        }
    }
}

TEST(Rsp1bDevice, AFailedSwitchWriteReturns7AndIsLoggedByItsStep) {
    ZudDevice z("RSP1B", kRsp1b);
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
    z.failGpioWrite(0x12);
    z.rx().rsp1aTunerParams.biasTEnable = 1;
    EXPECT_EQ(z.update(0x10), zovizid_api_HwError);
    EXPECT_EQ(z.sink.count("Tuner1: bias-T control err=7"), 1) << z.sink.all();
    EXPECT_STREQ(z.rig.errorRecord.info.message, "GPIO write failed 0x00000001");
    EXPECT_STREQ(z.rig.errorRecord.info.function, "rsp1bBiasT");
    // The shadow kept the bit: the next write of the port sends it.
    EXPECT_EQ(z.update(0x20), zovizid_api_Success);
    EXPECT_TRUE(z.rig.receiver->biasTOn());
}

TEST(Rsp1bDevice, UninitAndCloseLeaveTheBiasTOff) {
    expectUninitAndCloseLeaveTheBiasTOff("RSP1B", kRsp1b,
                                         [](ZudDevice& z) { z.rx().rsp1aTunerParams.biasTEnable = 1; });
}

}  // namespace
}  // namespace zovizid::device::test
