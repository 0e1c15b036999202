// Process state of the client half: device handles, the released list and
// the selection table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/ClientState.h"
#include "client/DeviceObject.h"

namespace {

using namespace zovizid;
using namespace zovizid::client;

zovizid_api_DeviceT record(const char* serial, uint32_t tuner, uint32_t mode, void* dev) {
    zovizid_api_DeviceT d{};
    std::snprintf(d.SerNo, sizeof d.SerNo, "%s", serial);
    d.tuner = static_cast<zovizid_api_TunerSelectT>(tuner);
    d.rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(mode);
    d.dev = dev;
    return d;
}

// Found as a fault: handles were object addresses and a block cache reused
// the address, so a released handle came back to life with the next
// selection and could release the new device.
TEST(ClientStateTest, ReleasedHandleNeverNamesALaterDevice) {
    DebugLevel level;
    auto* first = new DeviceObject(ZOVIZID_API_RSP1A_ID, "base", 1, 0, &level);
    void* oldHandle = first->handle();
    EXPECT_EQ(liveDevice(oldHandle).get(), first);
    markReleased(oldHandle);
    delete first;
    EXPECT_FALSE(isLiveDevice(oldHandle));
    EXPECT_TRUE(isReleasedHandle(oldHandle));

    auto* second = new DeviceObject(ZOVIZID_API_RSP1A_ID, "base", 1, 0, &level);
    EXPECT_NE(second->handle(), oldHandle);
    EXPECT_EQ(liveDevice(oldHandle).get(), nullptr);
    EXPECT_TRUE(isReleasedHandle(oldHandle));
    EXPECT_EQ(liveDevice(second->handle()).get(), second);
    delete second;
    EXPECT_FALSE(isLiveDevice(nullptr));
    EXPECT_FALSE(isLiveDevice(reinterpret_cast<void*>(uintptr_t{0xdeadbeef})));
}

// Found as a fault: the released list was never trimmed.
TEST(ClientStateTest, ReleasedListIsBounded) {
    DebugLevel level;
    std::vector<void*> handles;
    for (size_t k = 0; k < kReleasedHandles * 3; ++k) {
        auto* object = new DeviceObject(ZOVIZID_API_RSP1A_ID, "base", 1, 0, &level);
        handles.push_back(object->handle());
        markReleased(object->handle());
        delete object;
    }
    EXPECT_LE(releasedHandleCount(), kReleasedHandles);
    EXPECT_TRUE(isReleasedHandle(handles.back()));
    EXPECT_FALSE(isReleasedHandle(handles.front()));  // forgotten, and still not live
    EXPECT_FALSE(isLiveDevice(handles.front()));
}

TEST(ClientStateTest, SelectionsOfOneSerialAreToldApartBySideAndTuner) {
    DebugLevel level;
    DeviceObject master(ZOVIZID_API_RSPDUO_ID, "base", 1, zovizid_api_RspDuoMode_Master, &level);
    DeviceObject slave(ZOVIZID_API_RSPDUO_ID, "base", 2, zovizid_api_RspDuoMode_Slave, &level);
    clearSelections();
    rememberSelection(record("AbC123", 1, zovizid_api_RspDuoMode_Master, nullptr), &master);
    rememberSelection(record("AbC123", 2, zovizid_api_RspDuoMode_Slave, nullptr), &slave);

    struct Case {
        const char* serial;
        uint32_t tuner;
        uint32_t mode;
        DeviceObject* expected;
    };
    const Case cases[] = {
        {"abc123", 1, zovizid_api_RspDuoMode_Slave, nullptr},  // slave on the wrong tuner
        {"ABC123", 2, zovizid_api_RspDuoMode_Slave, &slave},   // serials compare ignoring case
        {"abc123", 2, zovizid_api_RspDuoMode_Master, &master},
        {"abc123", 2, zovizid_api_RspDuoMode_Master, nullptr},  // taken already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(takeSelection(record(c.serial, c.tuner, c.mode, nullptr)), c.expected);
    }
}

}  // namespace
