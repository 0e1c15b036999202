// The display names of listed receivers.
#include <gtest/gtest.h>

#include <cstring>

#include "server/receivers/ReceiverInfo.h"

namespace sarv {
namespace {

// Asks for receivers' display names with chosen serials, hardware versions and USB ids, after
// planting one probed name in the shared map.
TEST(ReceiverDisplayName, PrefersProbedThenUsbThenModelName) {
    struct Case {
        const char* what;
        const char* serial;
        unsigned char hwVer;
        int vid, pid;
        const char* expected;
    };
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        // The key is in upper case while the first case lists name-probed, so the lookup has to
        // ignore the serial's case to find it.
        probedNames["NAME-PROBED"] = "RTL-SDR Blog V4";
    }
    const Case cases[] = {
        {"probed name beats a generic dongle", "name-probed", 0x80, 0x0BDA, 0x2838, "RTL-SDR Blog V4"},
        {"dongle table", "name-dongle", 0x80, 0x0BDA, 0x2838, "Generic RTL2832U OEM"},
        {"Airspy ids", "name-air", 0x81, 0x1D50, 0x60A1, "Airspy R2 / Mini"},
        {"ZUD model by version", "name-zud", 0xFF, 0x1DF7, 0x3000, "RSP1A"},
        {"unknown everything", "name-none", 0x55, 0, 0, "receiver"},
    };
    for (const Case& c : cases) {
        zovizid_api_DeviceT d{};
        // The record starts zeroed and one byte is held back, so the copied serial stays
        // terminated.
        std::strncpy(d.SerNo, c.serial, sizeof d.SerNo - 1);
        d.hwVer = c.hwVer;
        EXPECT_EQ(receiverDisplayName(d, c.vid, c.pid), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace sarv
