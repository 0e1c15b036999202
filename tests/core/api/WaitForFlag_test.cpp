/*
 * Checks that waiting on a byte returns the value it holds, both when it is nonzero from the start
 * and when another thread stores it 30 ms later.
 */
#include "core/api/WaitForFlag.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/platform/Clock.h"

namespace {

TEST(WaitForFlag, ReturnsSetValueAtOnce) {
    uint8_t flag = 3;
    EXPECT_EQ(3, zovizid::waitForFlag(&flag));
}

TEST(WaitForFlag, ReturnsValueSetByAnotherThread) {
    uint8_t flag = 0;
    std::thread setter([&flag] {
        zovizid::platform::sleepMs(30);
        __atomic_store_n(&flag, static_cast<uint8_t>(0xA5), __ATOMIC_RELEASE);
    });
    EXPECT_EQ(0xA5, zovizid::waitForFlag(&flag));
    setter.join();
}

}  // namespace
