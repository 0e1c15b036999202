#include "core/device/DeviceFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/api/ErrorRecord.h"

namespace zovizid::device {
namespace {

TEST(DeviceFactory, BuildsTheRsp1aDriverForBothCodes) {
    for (uint8_t code : {uint8_t{1}, uint8_t{255}}) {
        DeviceDeps deps;
        zovizid_api_ErrT result = zovizid_api_Fail;
        auto device = createDevice(code, deps, &result);
        ASSERT_NE(device, nullptr) << int(code);
        EXPECT_EQ(result, zovizid_api_Success);
        ASSERT_NE(device->modelInfo(), nullptr);
        EXPECT_EQ(device->modelInfo()->hwVersion, code);
    }
}

TEST(DeviceFactory, BuildsTheRtlSdrDriverForItsCode) {
    DeviceDeps deps;  // no USB device: the driver makes no core and never opens
    zovizid_api_ErrT result = zovizid_api_Fail;
    auto device = createDevice(ZOVIZID_API_RTLSDR_ID, deps, &result);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(result, zovizid_api_Success);
    EXPECT_EQ(device->modelInfo()->hwVersion, ZOVIZID_API_RTLSDR_ID);
    EXPECT_EQ(device->init(), zovizid_api_HwError);
}

TEST(DeviceFactory, BuildsTheAirspyDriverForItsCode) {
    DeviceDeps deps;  // no USB device: the driver never opens
    zovizid_api_ErrT result = zovizid_api_Fail;
    auto device = createDevice(ZOVIZID_API_AIRSPY_ID, deps, &result);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(result, zovizid_api_Success);
    EXPECT_EQ(device->modelInfo()->hwVersion, ZOVIZID_API_AIRSPY_ID);
    EXPECT_EQ(device->init(), zovizid_api_HwError);
}

TEST(DeviceFactory, OtherCodesGiveNoDriverAndSayWhy) {
    const struct {
        uint8_t code;
        const char* says;
    } cases[] = {
        {2, "not supported"},
        {3, "not supported"},
        {4, "not supported"},
        {6, "not supported"},
        {7, "not supported"},
        {130, "not supported"},
        {0, "unknown hardware version 0"},
        {5, "unknown hardware version 5"},
        {200, "unknown hardware version 200"},
    };
    for (const auto& c : cases) {
        ErrorRecord record{};
        DeviceDeps deps;
        deps.errorRecord = &record;
        zovizid_api_ErrT result = zovizid_api_Success;
        EXPECT_EQ(createDevice(c.code, deps, &result), nullptr) << int(c.code);
        EXPECT_EQ(result, zovizid_api_HwVerError);
        EXPECT_NE(std::string(record.info.message).find(c.says), std::string::npos) << record.info.message;
        EXPECT_NE(record.timeStamp, 0u);
    }
}

}  // namespace
}  // namespace zovizid::device
