// The family of feature controls, and the update table's rows of the models
// that have no driver of their own yet, through a protocol that claims to be
// one of them.
#include "core/device/common/rsp/FeatureControls.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/device/ParamStore.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/rsp/ZudProtocol.h"
#include "core/device/rsp1a/FakeIo.h"

namespace zovizid::device::common::rsp {
namespace {

using rsp1a::test::FakeIo;
using rsp1a::test::Transfer;

Transfer gpioWrite(uint8_t request, uint8_t port, uint8_t byte) {
    return {0x40, request, static_cast<uint16_t>(port << 8 | byte), 0x40};
}

struct Controls {
    Controls() {
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        c.bind(&io, "test", &params.dev, &params.rxA, rfTest);
        c.resetShadows();
    }
    device::test::ParamStore params;
    uint8_t rfTest[16] = {};
    FakeIo io;
    FeatureControls c;
};

// Each control: its bits, its request and port, from the starting shadows.
TEST(FeatureControls, EachControlWritesItsBitsOfItsByte) {
    const struct {
        const char* name;
        std::function<int32_t(Controls&)> run;
        Transfer sent;
    } cases[] = {
        {"RSP1A bias-T",
         [](Controls& k) {
             k.params.rxA.rsp1aTunerParams.biasTEnable = 1;
             return k.c.rsp1aBiasT(true, false);
         },
         gpioWrite(0x49, 0x13, 0xEF)},
        {"RSP1A bias-T forced off",
         [](Controls& k) {
             k.params.rxA.rsp1aTunerParams.biasTEnable = 1;
             return k.c.rsp1aBiasT(true, true);
         },
         gpioWrite(0x49, 0x13, 0xFF)},
        {"RSP1A RF test, second switch",
         [](Controls& k) {
             k.rfTest[0] = 1;
             k.rfTest[4] = 1;
             return k.c.rsp1aRfTest(true);
         },
         gpioWrite(0x49, 0x13, 0xF7)},
        {"RSP1B DAB notch",
         [](Controls& k) {
             k.params.dev.rsp1aParams.rfDabNotchEnable = 1;
             return k.c.rsp1bDabNotch(true);
         },
         gpioWrite(0x49, 0x12, 0xBF)},
        {"RSP2 antenna 7 selects neither",
         [](Controls& k) {
             k.params.rxA.rsp2TunerParams.antennaSel = 7;
             return k.c.rsp2Antenna(true);
         },
         gpioWrite(0x49, 0x12, 0x00)},
        {"RSP2 notch out", [](Controls& k) { return k.c.rsp2RfNotch(true); }, gpioWrite(0x49, 0x13, 0x80)},
        {"RSP2 reference off", [](Controls& k) { return k.c.rsp2ExtRef(true); }, gpioWrite(0x49, 0x12, 0x40)},
        {"RSPdx antenna B",
         [](Controls& k) {
             k.params.dev.rspDxParams.antennaSel = 1;
             return k.c.rspDxAntenna(true);
         },
         gpioWrite(0x49, 0x12, 0xF7)},
        {"RSPdx antenna C",
         [](Controls& k) {
             k.params.dev.rspDxParams.antennaSel = 2;
             return k.c.rspDxAntenna(true);
         },
         gpioWrite(0x49, 0x12, 0xF3)},
        {"RSPduo reference",
         [](Controls& k) {
             k.params.dev.rspDuoParams.extRefOutputEn = 1;
             return k.c.rspDuoExtRef(true);
         },
         gpioWrite(0x4A, 0x12, 0x9F & ~0x20)},
        {"RSPduo broadcast notch on both tuners: one transfer",
         [](Controls& k) {
             k.params.rxA.rspDuoTunerParams.rfNotchEnable = 1;
             return k.c.rspDuoBroadcastNotch(3, true);
         },
         gpioWrite(0x4B, 0x12, 0xFF & ~0x90)},
        {"RSPduo RF test", [](Controls& k) {
             k.rfTest[8] = 1;
             return k.c.rspDuoRfTest(true);
         },
         gpioWrite(0x4B, 0x12, 0xFB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Controls k;
        EXPECT_EQ(c.run(k), 0);
        ASSERT_EQ(k.io.transfers.size(), 1u);
        EXPECT_EQ(describe(k.io.transfers[0]), describe(c.sent));
    }
}

// Every row of the one-bit switch table, from the starting shadows: its
// field on clears its bit (active low) and writes the byte through its
// request to its port; forced off, the bit is set again whatever the field.
TEST(FeatureControls, EverySwitchClearsItsBitAndForcedOffSetsIt) {
    using S = FeatureControls::Switch;
    const struct {
        S which;
        std::function<void(Controls&)> turnOn;
        uint8_t request, port, on, bit;
    } cases[] = {
        {S::kRsp1aBiasT, [](Controls& k) { k.params.rxA.rsp1aTunerParams.biasTEnable = 1; }, 0x49, 0x13, 0xEF,
         0x10},
        {S::kRsp1aDabNotch, [](Controls& k) { k.params.dev.rsp1aParams.rfDabNotchEnable = 1; }, 0x49, 0x13,
         0xFE, 0x01},
        {S::kRsp1aBroadcastNotch, [](Controls& k) { k.params.dev.rsp1aParams.rfNotchEnable = 1; }, 0x49, 0x13,
         0xFB, 0x04},
        {S::kRsp1bBiasT, [](Controls& k) { k.params.rxA.rsp1aTunerParams.biasTEnable = 1; }, 0x49, 0x12, 0xFD,
         0x02},
        {S::kRsp1bDabNotch, [](Controls& k) { k.params.dev.rsp1aParams.rfDabNotchEnable = 1; }, 0x49, 0x12,
         0xBF, 0x40},
        {S::kRsp1bBroadcastNotch, [](Controls& k) { k.params.dev.rsp1aParams.rfNotchEnable = 1; }, 0x49, 0x12,
         0xEF, 0x10},
        {S::kRsp2BiasT, [](Controls& k) { k.params.rxA.rsp2TunerParams.biasTEnable = 1; }, 0x49, 0x13, 0x00,
         0x01},
        {S::kRspDxBiasT, [](Controls& k) { k.params.dev.rspDxParams.biasTEnable = 1; }, 0x49, 0x12, 0xFD,
         0x02},
        {S::kRspDxBroadcastNotch, [](Controls& k) { k.params.dev.rspDxParams.rfNotchEnable = 1; }, 0x49, 0x12,
         0xEF, 0x10},
        {S::kRspDxDabNotch, [](Controls& k) { k.params.dev.rspDxParams.rfDabNotchEnable = 1; }, 0x49, 0x12,
         0xBF, 0x40},
        {S::kRspDuoExtRef, [](Controls& k) { k.params.dev.rspDuoParams.extRefOutputEn = 1; }, 0x4A, 0x12,
         0x9F, 0x20},
        {S::kRspDuoRfTest, [](Controls& k) { k.rfTest[8] = 1; }, 0x4B, 0x12, 0xFB, 0x04},
        {S::kRspDuoBiasT, [](Controls& k) { k.params.rxA.rspDuoTunerParams.biasTEnable = 1; }, 0x4B, 0x12,
         0xFD, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.which));
        Controls k;
        c.turnOn(k);
        EXPECT_EQ(k.c.setSwitch(c.which, true), 0);
        EXPECT_EQ(k.c.setSwitch(c.which, true, true), 0);
        EXPECT_EQ(k.c.setSwitch(c.which, false), 0);
        EXPECT_EQ(k.io.transfers.size(), 2u) << "unsent: the shadow only";
        k.io.expectScript(0, {gpioWrite(c.request, c.port, c.on),
                              gpioWrite(c.request, c.port, static_cast<uint8_t>(c.on | c.bit))});
    }
}

TEST(FeatureControls, RangesFailuresAndUnsentBits) {
    Controls k;
    // The RSPduo's DAB notch on tuner B changes only its second byte but sends both.
    k.params.rxA.rspDuoTunerParams.rfDabNotchEnable = 1;
    EXPECT_EQ(k.c.rspDuoDabNotch(2, true), 0);
    k.io.expectScript(0, {gpioWrite(0x4B, 0x12, 0xFF), gpioWrite(0x4B, 0x13, 0xFD)});

    // Out of range: refused with 3, nothing written, the shadow unchanged.
    const size_t sent = k.io.transfers.size();
    k.params.dev.rsp2Params.extRefOutputEn = 2;
    const uint8_t before = k.c.rsp2Gpio12;
    EXPECT_EQ(k.c.rsp2ExtRef(true), zovizid_api_OutOfRange);
    EXPECT_EQ(k.io.lastMessage(), "extRefOutputEn out of range[0:1] 2");
    EXPECT_EQ(k.c.rsp2Gpio12, before);
    k.params.rxA.rsp2TunerParams.amPortSel = 2;
    EXPECT_EQ(k.c.rsp2AmPort(), zovizid_api_OutOfRange);
    EXPECT_EQ(k.io.lastMessage(), "port out of range[0:1] 2");
    EXPECT_EQ(k.c.rspDuoTuner1AmNotch(2, true), zovizid_api_OutOfRange);
    EXPECT_EQ(k.io.lastMessage(), "wrong tuner 2");
    EXPECT_EQ(k.io.transfers.size(), sent);

    // A failed transfer: 7, the message with 1, the new bit kept in the shadow.
    k.io.failWhen = [](const Transfer&) { return true; };
    k.params.rxA.rsp2TunerParams.biasTEnable = 1;
    EXPECT_EQ(k.c.rsp2BiasT(true, false), zovizid_api_HwError);
    EXPECT_EQ(k.io.lastMessage(), "GPIO write failed 0x00000001");
    EXPECT_STREQ(k.io.reports.back().function, "rsp2BiasT");
    EXPECT_EQ(k.c.rsp2Gpio13 & 0x01, 0);
    EXPECT_EQ(k.c.rspDuoRfTest(true), zovizid_api_HwError);
    EXPECT_EQ(k.io.lastMessage(), "dual GPIO write failed 0x00000001");

    // Without send: the bits only, 0 even with the bridge gone.
    const size_t tried = k.io.transfers.size();
    k.params.rxA.rsp2TunerParams.rfNotchEnable = 1;
    EXPECT_EQ(k.c.rsp2RfNotch(false), 0);
    EXPECT_EQ(k.c.rsp2Gpio13 & 0xC0, 0x40);
    EXPECT_EQ(k.io.transfers.size(), tried);
}

// A protocol that is whichever model the test says, with nothing of its own.
class AnyModel final : public ZudProtocol {
public:
    explicit AnyModel(uint8_t model) : model_(model) {}
    uint8_t modelBit() const override { return model_; }
    int32_t lnaStateTop() const override { return 9; }
    bool lnaStateAllowed(int32_t) const override { return true; }
    int32_t bridgeSetUp() override { return 0; }
    void computeFeatureBits() override {}
    void switchBiasTOff() override {}
    GainSetting gainSetting(int32_t gRdB, int32_t) const override { return {gRdB, gRdB}; }
    int32_t writeGainGpio(int32_t) override { return 0; }
    int32_t writeBandGpio() override { return 0; }
    GainFigures gainFigures(int32_t, int32_t) const override { return {}; }
    uint32_t internalFlagsActedOn() const override { return 0; }

private:
    uint8_t model_;
};

struct Table {
    explicit Table(uint8_t model) : p(model) {
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.rxA.tunerParams.rfFreq.rfHz = 10e6;
        p.attachCore("test", &params.dev, &params.rxA, params.internal, &io);
        p.features.resetShadows();
        p.state = ProtocolState::kStreaming;
    }
    device::test::ParamStore params;
    FakeIo io;
    AnyModel p;
};

TEST(UpdateTable, RspDuoRowsInTheirOrder) {
    {
        // The bias-T is tuner B's: tuner A fails before any other RSPduo row.
        Table t(kModelRspDuo);
        EXPECT_EQ(t.p.update(1, 0x8000000 | 0x40000000, 0), zovizid_api_InvalidParam);
        EXPECT_STREQ(t.p.failedStep.step, "bias-T control: wrong tuner");
        EXPECT_TRUE(t.io.transfers.empty());
    }
    {
        // With the AM port on tuner B, the port's check follows and fails.
        Table t(kModelRspDuo);
        EXPECT_EQ(t.p.update(2, 0x8000000 | 0x10000000, 0), zovizid_api_OutOfRange);
        EXPECT_EQ(t.io.lastMessage(), "port out of range[0:1] 0 or wrong tuner 2");
        EXPECT_STREQ(t.p.failedStep.step, "AM port select");
    }
    {
        // A switched AM port ends the update: no notch, no slave flags, no gain.
        Table t(kModelRspDuo);
        t.params.rxA.rspDuoTunerParams.tuner1AmPortSel = 1;
        t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetGainUpdate = 1;
        EXPECT_EQ(t.p.update(1, 0x10000000 | 0x40000000 | 0x8000, 0x40), 0);
        for (const Transfer& x : t.io.transfers) EXPECT_NE(x.request, 0x4B) << describe(x);
        EXPECT_EQ(t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetGainUpdate, 1);
        EXPECT_TRUE(t.io.gainEvents.empty());
    }
    {
        // The slave's flags are a slave tuner's: a protocol without one
        // refuses them for every tuner and leaves the record as it was (the
        // RSPduo's own slave takes them, see the RSPduo master/slave tests).
        Table t(kModelRspDuo);
        t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetGainUpdate = 1;
        t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetRfUpdate = 1;
        for (uint32_t tuner : {0u, 1u, 2u}) {
            EXPECT_EQ(t.p.update(tuner, 0, 0x40), zovizid_api_InvalidMode);
            EXPECT_STREQ(t.p.failedStep.step, "slave update flags reset");
        }
        EXPECT_EQ(t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetGainUpdate, 1);
        EXPECT_EQ(t.params.rxA.rspDuoTunerParams.resetSlaveFlags.resetRfUpdate, 1);
    }
}

TEST(UpdateTable, RspDxGroupResults) {
    const struct {
        const char* name;
        uint32_t ext1;
        std::function<bool(const Transfer&)> fail;
        int32_t result;
        const char* step;
    } cases[] = {
        // The first failure is the result, whatever follows it, with or
        // without the DAB-notch and HDR-bandwidth bits.
        {"bias-T fails, antenna after it succeeds", 0x2 | 0x4, [n = 0](const Transfer&) mutable { return n++ == 0; },
         zovizid_api_HwError, "bias-T control"},
        {"antenna fails", 0x4, [](const Transfer&) { return true; }, zovizid_api_HwError, "antenna control"},
        {"antenna named first", 0x4 | 0x8, [](const Transfer&) { return true; }, zovizid_api_HwError,
         "antenna control"},
        {"DAB notch fails", 0x10, [](const Transfer&) { return true; }, zovizid_api_HwError, "DAB notch"},
        {"DAB notch failure kept with HDR bandwidth", 0x10 | 0x20, [](const Transfer&) { return true; },
         zovizid_api_HwError, "DAB notch"},
        {"bias-T failure kept with DAB notch", 0x2 | 0x10, [n = 0](const Transfer&) mutable { return n++ == 0; },
         zovizid_api_HwError, "bias-T control"},
        {"HDR bandwidth alone", 0x20, [](const Transfer&) { return true; }, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t(kModelRspDx);
        t.params.dev.rspDxParams.biasTEnable = 1;
        t.io.failWhen = c.fail;
        EXPECT_EQ(t.p.update(1, 0, c.ext1), c.result);
        if (c.step != nullptr) {
            EXPECT_STREQ(t.p.failedStep.step, c.step);
        }
    }
}

}  // namespace
}  // namespace zovizid::device::common::rsp
