// Hardware safety of every ZUD model: with the bias-T fields off, no update
// reason or extension bit, alone or all together, powers the antenna input,
// and another model's switch bit writes nothing to this receiver.
#include <gtest/gtest.h>

#include "core/device/ZudDeviceFixture.h"

namespace zovizid::device::test {
namespace {

struct Model {
    const char* name;
    uint8_t hwVersion;
    uint32_t ownSwitchBits;  // the feature reasons this model acts on
    uint32_t ownExt1Bits = 0;  // the extension bits this model acts on
    bool dualGpio = false;     // switches on the dual expanders (0x4A, 0x4B) instead of 0x49
};

constexpr Model kModels[] = {
    {"RSP1", 1, 0},
    {"RSP1A", 255, 0x10 | 0x20 | 0x40},
    {"RSP1B", 6, 0x10 | 0x20 | 0x40},
    {"RSP2", 2, 0x80 | 0x100 | 0x200 | 0x400 | 0x800},
    {"RSPdx", 4, 0, 0x3F},
    {"VIDodE2", 7, 0, 0x3F},
    {"RSPduo", 3, 0x1000 | 0x8000000 | 0x10000000 | 0x20000000 | 0x40000000 | 0x80000000, 0x40, true},
};

// The reasons that switch features of some model; the rest program the tuner.
constexpr uint32_t kSwitchBits = 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 |
                                 0x8000000 | 0x10000000 | 0x20000000 | 0x40000000 | 0x80000000;

void allSwitchesEnabledButBiasT(ZudDevice& z) {
    z.dev().rsp1aParams.rfNotchEnable = 1;
    z.dev().rsp1aParams.rfDabNotchEnable = 1;
    z.dev().rsp2Params.extRefOutputEn = 1;
    z.dev().rspDuoParams.extRefOutputEn = 1;
    z.dev().rspDxParams.antennaSel = 1;
    z.dev().rspDxParams.rfNotchEnable = 1;
    z.dev().rspDxParams.rfDabNotchEnable = 1;
    z.rx().rsp2TunerParams.antennaSel = 6;
    z.rx().rsp2TunerParams.rfNotchEnable = 1;
    z.rx().rspDuoTunerParams.tuner1AmNotchEnable = 1;
    z.rx().rspDuoTunerParams.rfNotchEnable = 1;
    z.rx().rspDuoTunerParams.rfDabNotchEnable = 1;
}

TEST(ZudHardwareSafety, NoReasonPowersTheAntennaOrWritesAnotherModelsBits) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        ZudDevice z(m.name, m.hwVersion);
        ASSERT_NE(z.device, nullptr);
        allSwitchesEnabledButBiasT(z);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        EXPECT_FALSE(z.rig.receiver->biasTOn());
        for (int word = 0; word < 2; ++word) {
            for (int bit = 0; bit < 32; ++bit) {
                const uint32_t b = 1u << bit;
                SCOPED_TRACE(testing::Message() << (word ? "ext1 0x" : "reason 0x") << std::hex << b);
                const size_t from = z.logSize();
                z.update(word ? 0 : b, word ? b : 0);
                EXPECT_FALSE(z.rig.receiver->biasTOn());
                const auto log = z.logSince(from);
                if (m.dualGpio) {
                    EXPECT_EQ(ZudDevice::gpioWrites(log, 0x49), 0u);
                } else {
                    EXPECT_EQ(ZudDevice::gpioWrites(log, 0x4A) + ZudDevice::gpioWrites(log, 0x4B), 0u);
                }
                const bool foreign = word == 1 ? (b & m.ownExt1Bits) == 0
                                               : ((b & kSwitchBits) != 0 && (b & m.ownSwitchBits) == 0);
                if (foreign) {
                    EXPECT_TRUE(log.empty()) << log.size() << " transfers";
                }
            }
        }
        z.update(0xFFFFFFFF, 0xFFFFFFFF);
        EXPECT_FALSE(z.rig.receiver->biasTOn());
        EXPECT_EQ(z.uninit(), zovizid_api_Success);
        EXPECT_FALSE(z.rig.receiver->biasTOn());
    }
}

}  // namespace
}  // namespace zovizid::device::test
