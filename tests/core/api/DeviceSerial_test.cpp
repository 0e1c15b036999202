// The serial text of a device record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/api/DeviceSerial.h"

namespace zovizid {
namespace {

TEST(SerialOf, StopsAtTheFirstNulOrTheFieldEnd) {
    zovizid_api_DeviceT d{};
    std::strcpy(d.SerNo, "1000AB1234");
    EXPECT_EQ(serialOf(d), "1000AB1234");
    std::memset(d.SerNo, 'x', sizeof d.SerNo);
    EXPECT_EQ(serialOf(d).size(), sizeof d.SerNo);
}

}  // namespace
}  // namespace zovizid
