// The reason a page's call gets from the in-process API's error records.
#include "server/session/RxApi.h"

#include <gtest/gtest.h>

#include "zovizid_api.h"

namespace sarv {
namespace {

// Found as a fault: a failed call was answered with the newest record of the
// API, whenever it was made, so a call whose failure recorded nothing got an
// earlier, different call's reason. Only a record made since the call began
// is its reason.
TEST(RxApiErrors, OnlyARecordMadeSinceTheCallBeganIsItsReason) {
    ASSERT_EQ(zovizid_api_Close(), zovizid_api_Fail);  // never opened: records "Not open"
    unsigned long long recorded = 0;
    ASSERT_NE(zovizid_api_GetLastErrorByType(nullptr, 0, &recorded), nullptr);
    ASSERT_NE(recorded, 0u);
    EXPECT_EQ(apiErrorSince(nullptr, recorded), "Not open");
    EXPECT_EQ(apiErrorSince(nullptr, recorded + 1), "");
    // A record of the same call is found with the device's records asked for
    // too (a device that is not selected has none).
    zovizid_api_DeviceT device{};
    EXPECT_EQ(apiErrorSince(&device, recorded), "Not open");
    ZovizidRxApi api(nullptr);
    EXPECT_EQ(api.errorSince(&device, recorded + 1), "");
}

}  // namespace
}  // namespace sarv
