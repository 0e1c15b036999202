// The command region's parameter blocks as the driver sees them.
#include "service/CmdMapBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/device/common/DefaultDeviceParams.h"

namespace zovizid::service {
namespace {

// Defaults written through the blocks rewrite exactly bytes 32 to 399 of the
// region: the command fields in front and the error record behind are kept.
TEST(CmdMapBlocks, DefaultsRewriteOnlyTheParameterBytes) {
    auto map = std::make_unique<ipc::CmdMap>();
    std::memset(map.get(), 0xA5, sizeof(ipc::CmdMap));
    device::defaultDeviceParams(paramBlocks(map.get()), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    const auto* bytes = reinterpret_cast<const unsigned char*>(map.get());
    for (size_t n = 0; n < ipc::kCmdMapParamsBegin; ++n) {
        EXPECT_EQ(0xA5, bytes[n]) << n;
    }
    for (size_t n = ipc::kCmdMapParamsEnd; n < sizeof(ipc::CmdMap); ++n) {
        ASSERT_EQ(0xA5, bytes[n]) << n;
    }
    for (size_t n = 384; n < 400; ++n) {
        EXPECT_EQ(0, bytes[n]) << "internal block byte " << n;
    }
    auto clean = std::make_unique<ipc::CmdMap>();
    std::memset(clean.get(), 0, sizeof(ipc::CmdMap));
    device::defaultDeviceParams(paramBlocks(clean.get()), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    EXPECT_EQ(0, std::memcmp(bytes + 32, reinterpret_cast<const unsigned char*>(clean.get()) + 32, 368));
}

TEST(CmdMapBlocks, NullRegionHasNoBlocks) {
    EXPECT_FALSE(paramBlocks(nullptr).present());
    device::defaultDeviceParams(paramBlocks(nullptr), zovizid_api_RspDuoMode_Master, false, 8e6);
}

}  // namespace
}  // namespace zovizid::service
