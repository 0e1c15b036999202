// An engine whose construction runs out of memory: every allocation the
// constructor makes is failed in turn; create must return null each time
// and release everything built so far (the address sanitizer's leak check
// sees what is not). This binary replaces operator new for that alone.
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationsLeft{-1};  // -1: never fail

void* allocate(std::size_t n) {
    if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EngineAllocation, EveryFailedAllocationGivesNull) {
    int failures = 0;
    for (long k = 0; k < 100000; ++k) {
        allocationsLeft.store(k);
        sdrdsp_rx_engine* rx = sdrdsp_rx_create();
        allocationsLeft.store(-1);
        if (rx != nullptr) {
            sdrdsp_rx_destroy(rx);
            break;
        }
        ++failures;
    }
    // The engine object itself comes from the non-throwing allocation and
    // every stage after it from the throwing one: many points can fail.
    EXPECT_GT(failures, 20);
    // And a create after all that works.
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    sdrdsp_rx_destroy(rx);
}

// An engine without demodulation designs its chain when demodulation comes
// on; memory that fails at any point of that design leaves demodulation off
// (the call fails), so a later switch designs the whole chain rather than
// finding demodulation on with half of one.
TEST(EngineAllocation, AFailedSwitchToDemodulationLeavesItOff) {
    int failures = 0;
    for (long k = 0; k < 100000; ++k) {
        sdrdsp_rx_engine* rx = sdrdsp_rx_create();
        ASSERT_NE(rx, nullptr);
        ASSERT_EQ(sdrdsp_rx_set_demod_enabled(rx, 0), 0);
        ASSERT_EQ(sdrdsp_rx_set_mode(rx, 1), 0);
        allocationsLeft.store(k);
        const int result = sdrdsp_rx_set_demod_enabled(rx, 1);
        allocationsLeft.store(-1);
        if (result != 0) {
            ++failures;
            EXPECT_EQ(sdrdsp_rx_set_demod_enabled(rx, 1), 0) << k;
        }
        const sdrdsp_rx::ChainSummary s = reinterpret_cast<sdrdsp_rx::Receiver*>(rx)->chainSummary();
        EXPECT_FALSE(s.stageFactors.empty()) << k;
        EXPECT_GT(s.channelTaps, 0) << k;
        sdrdsp_rx_destroy(rx);
        if (result == 0) {
            break;
        }
    }
    EXPECT_GT(failures, 3);
}

}  // namespace
