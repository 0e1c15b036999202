/*
 * Asks the factory for a driver by hardware code and checks what comes back. For a supported code
 * that is a driver whose model info matches the code, and a success result. For another code it is
 * null, a version error and a message with a time stamp in the caller's error record. The deps
 * carry no USB device, so nothing here streams.
 */
#include "core/device/DeviceFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/api/ErrorRecord.h"

namespace zovizid::device {
namespace {

TEST(DeviceFactory, BuildsTheZudDriversForTheirCodes) {
    const struct {
        uint8_t code;
        uint16_t product;
        const char* name;
    } cases[] = {
        {1, 0x2500, "RSP1"},  {255, 0x3000, "RSP1A"}, {6, 0x3050, "RSP1B"},
        {2, 0x3010, "RSP2"},  {4, 0x3030, "RSPdx"},  {7, 0x3060, "VIDodE2"},
        {3, 0x3020, "RSPduo"},
    };
    for (const auto& c : cases) {
        DeviceDeps deps;
        // Starts as a failure, so a factory that returned a driver without writing the result
        // would not pass.
        zovizid_api_ErrT result = zovizid_api_Fail;
        auto device = createDevice(c.code, deps, &result);
        // The cast makes the code print as a number; a uint8_t would stream as a character.
        ASSERT_NE(device, nullptr) << int(c.code);
        EXPECT_EQ(result, zovizid_api_Success);
        ASSERT_NE(device->modelInfo(), nullptr);
        EXPECT_EQ(device->modelInfo()->hwVersion, c.code);
        EXPECT_EQ(device->modelInfo()->productId, c.product);
        EXPECT_STREQ(device->modelInfo()->name, c.name);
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

TEST(DeviceFactory, BuildsTheAirspyDriversForTheirCodes) {
    for (uint8_t code : {ZOVIZID_API_AIRSPY_ID, ZOVIZID_API_AIRSPYHF_ID}) {
        DeviceDeps deps;  // no USB device: the driver never opens
        zovizid_api_ErrT result = zovizid_api_Fail;
        auto device = createDevice(code, deps, &result);
        ASSERT_NE(device, nullptr) << int(code);
        EXPECT_EQ(result, zovizid_api_Success);
        EXPECT_EQ(device->modelInfo()->hwVersion, code);
        EXPECT_EQ(device->init(), zovizid_api_HwError);
    }
}

TEST(DeviceFactory, OtherCodesGiveNoDriverAndSayWhy) {
    const struct {
        uint8_t code;
        const char* says;
    } cases[] = {
        {0, "unknown hardware version 0"},
        {5, "unknown hardware version 5"},
        {200, "unknown hardware version 200"},
    };
    for (const auto& c : cases) {
        ErrorRecord record{};
        DeviceDeps deps;
        deps.errorRecord = &record;
        // Starts as success here, the reverse of the tests above, so the error has to come from
        // the factory.
        zovizid_api_ErrT result = zovizid_api_Success;
        EXPECT_EQ(createDevice(c.code, deps, &result), nullptr) << int(c.code);
        EXPECT_EQ(result, zovizid_api_HwVerError);
        // Searches for the text instead of comparing the whole message, so words around it are
        // allowed.
        EXPECT_NE(std::string(record.info.message).find(c.says), std::string::npos) << record.info.message;
        // The record was zeroed above, so a nonzero stamp was written by this refusal.
        EXPECT_NE(record.timeStamp, 0u);
    }
}

}  // namespace
}  // namespace zovizid::device
