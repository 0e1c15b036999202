#include "core/device/common/DefaultDeviceParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/ipc/CmdMap.h"

namespace {

using zovizid::ipc::CmdMap;

// A region filled with a marker, so that every byte the defaults should
// clear or keep shows.
std::unique_ptr<CmdMap> markedMap() {
    auto map = std::make_unique<CmdMap>();
    std::memset(map.get(), 0xA5, sizeof(CmdMap));
    return map;
}

struct RateCase {
    const char* what;
    zovizid_api_RspDuoModeT mode;
    bool isSlave;
    double askedHz;
    double fsHz;
    int32_t ifKhz;
};

TEST(DefaultDeviceParams, SampleRateAndIf) {
    const RateCase cases[] = {
        {"single tuner", zovizid_api_RspDuoMode_Unknown, false, 0.0, 2e6, 0},
        {"single tuner ignores the duo rate", zovizid_api_RspDuoMode_Single_Tuner, false, 8e6, 2e6, 0},
        {"dual tuner at 8.192 MHz", zovizid_api_RspDuoMode_Dual_Tuner, false, 8192000.0, 8192000.0, 2048},
        {"dual tuner at 8 MHz", zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6, 8e6, 2048},
        {"master asked for 10 MHz", zovizid_api_RspDuoMode_Master, false, 10e6, 6e6, 1620},
        {"master asked for 2 MHz", zovizid_api_RspDuoMode_Master, false, 2e6, 6e6, 1620},
        {"slave side", zovizid_api_RspDuoMode_Slave, true, 8192000.0, 8192000.0, 2048},
        {"slave flag alone", zovizid_api_RspDuoMode_Unknown, true, 0.0, 6e6, 1620},
        {"slave mode without the flag", zovizid_api_RspDuoMode_Slave, false, 8e6, 2e6, 0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto map = markedMap();
        zovizid::device::defaultDeviceParams(map.get(), c.mode, c.isSlave, c.askedHz);
        EXPECT_EQ(c.fsHz, map->devParams.fsFreq.fsHz);
        EXPECT_EQ(c.ifKhz, map->rxChannelA.tunerParams.ifType);
        EXPECT_EQ(c.ifKhz, map->rxChannelB.tunerParams.ifType);
    }
}

TEST(DefaultDeviceParams, TunerDefaults) {
    auto map = markedMap();
    zovizid::device::defaultDeviceParams(map.get(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
    const zovizid_api_RxChannelParamsT& a = map->rxChannelA;
    EXPECT_EQ(200, a.tunerParams.bwType);
    EXPECT_EQ(1, a.tunerParams.loMode);
    EXPECT_EQ(50, a.tunerParams.gain.gRdB);
    EXPECT_EQ(0, a.tunerParams.gain.LNAstate);
    EXPECT_EQ(20, a.tunerParams.gain.minGr);
    EXPECT_EQ(200e6, a.tunerParams.rfFreq.rfHz);
    EXPECT_EQ(3, a.tunerParams.dcOffsetTuner.dcCal);
    EXPECT_EQ(1, a.tunerParams.dcOffsetTuner.trackTime);
    EXPECT_EQ(2048, a.tunerParams.dcOffsetTuner.refreshRateTime);
    EXPECT_EQ(1, a.ctrlParams.dcOffset.DCenable);
    EXPECT_EQ(1, a.ctrlParams.dcOffset.IQenable);
    EXPECT_EQ(0, a.ctrlParams.decimation.enable);
    EXPECT_EQ(1, a.ctrlParams.decimation.decimationFactor);
    EXPECT_EQ(2, a.ctrlParams.agc.enable);
    EXPECT_EQ(-60, a.ctrlParams.agc.setPoint_dBfs);
    EXPECT_EQ(0, a.ctrlParams.agc.attack_ms);
    EXPECT_EQ(5, a.rsp2TunerParams.antennaSel);
    EXPECT_EQ(3, a.rspDxTunerParams.hdrBw);
    EXPECT_EQ(0, a.rsp1aTunerParams.biasTEnable);
    EXPECT_EQ(0.0, map->devParams.ppm);
    EXPECT_EQ(zovizid_api_ISOCH, map->devParams.mode);
    EXPECT_EQ(0, map->devParams.rsp1aParams.rfNotchEnable);
    // Tuner B is tuner A byte for byte, padding included.
    EXPECT_EQ(0, std::memcmp(&map->rxChannelA, &map->rxChannelB, sizeof(zovizid_api_RxChannelParamsT)));
}

// Exactly bytes 32 to 399 are rewritten: everything there that the defaults
// do not set is zero, and the command fields and the error record are kept.
TEST(DefaultDeviceParams, RewritesOnlyTheParameterBytes) {
    auto map = markedMap();
    zovizid::device::defaultDeviceParams(map.get(), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    const auto* bytes = reinterpret_cast<const unsigned char*>(map.get());
    for (size_t n = 0; n < 32; ++n) {
        EXPECT_EQ(0xA5, bytes[n]) << n;
    }
    for (size_t n = 400; n < sizeof(CmdMap); ++n) {
        ASSERT_EQ(0xA5, bytes[n]) << n;
    }
    for (size_t n = 384; n < 400; ++n) {
        EXPECT_EQ(0, bytes[n]) << "internal block byte " << n;
    }
    // Padding inside the blocks is zero too (offsets 18-23 follow fsFreq.reCal).
    for (size_t n = 32 + 18; n < 32 + 24; ++n) {
        EXPECT_EQ(0, bytes[n]) << n;
    }
    auto clean = std::make_unique<CmdMap>();
    std::memset(clean.get(), 0, sizeof(CmdMap));
    zovizid::device::defaultDeviceParams(clean.get(), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    EXPECT_EQ(0, std::memcmp(bytes + 32, reinterpret_cast<const unsigned char*>(clean.get()) + 32, 368));
}

TEST(DefaultDeviceParams, NullRegionIsIgnored) {
    zovizid::device::defaultDeviceParams(nullptr, zovizid_api_RspDuoMode_Master, false, 8e6);
}

}  // namespace
