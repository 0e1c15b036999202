// The stream processor's settings as both tuners of a ZUD driver take them
// from their records.
#include "core/device/common/RspHelpers.h"

#include <gtest/gtest.h>

namespace zovizid::device::common {
namespace {

// The ADS-B mode is the one field the caller may write while the stream
// reads it: a mode the down-conversion has no filters for keeps the one in
// use, whichever tuner's settings are made.
TEST(StreamSettingsOf, TakesTheRecordAndKeepsTheAdsbModeInUseForAnUnknownOne) {
    const struct {
        int32_t recordMode;
        uint32_t inUse;
        uint32_t taken;
    } cases[] = {{0, 2, 0}, {3, 1, 3}, {4, 2, 2}, {-1, 1, 1}, {77, 3, 3}};
    for (const auto& c : cases) {
        zovizid_api_RxChannelParamsT rx{};
        rx.tunerParams.bwType = 1536;
        rx.tunerParams.ifType = 0;
        rx.tunerParams.gain.LNAstate = 4;
        rx.ctrlParams.dcOffset.DCenable = 1;
        rx.ctrlParams.decimation.enable = 1;
        rx.ctrlParams.decimation.decimationFactor = 8;
        rx.ctrlParams.adsbMode = c.recordMode;
        const dsp::StreamSettings s = streamSettingsOf(rx, c.inUse);
        EXPECT_EQ(s.adsbMode, c.taken) << c.recordMode;
        EXPECT_EQ(s.bandwidthKHz, 1536u);
        EXPECT_EQ(s.ifKHz, 0u);
        EXPECT_EQ(s.lnaState, 4);
        EXPECT_TRUE(s.dcEnable);
        EXPECT_FALSE(s.iqEnable);
        EXPECT_TRUE(s.decimationEnable);
        EXPECT_EQ(s.decimationFactor, 8);
    }
}

}  // namespace
}  // namespace zovizid::device::common
