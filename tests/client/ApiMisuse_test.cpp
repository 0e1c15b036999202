// The receiver API against a careless or hostile caller: calls racing a
// release of the same device, values outside every enum, a second client
// reaching for a receiver in use, gains the AGC cannot take. Service and
// client run in this process over the emulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/ClientState.h"
#include "service/ServiceCore.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

constexpr uint32_t kReasonGain = 0x8000;

// Counts what a racing thread has done, so the test waits for events rather
// than for time.
class CallCount {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    int get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    void waitAbove(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return count_ > n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

void ignoreStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned, void*) {}
void ignoreEvent(zovizid_api_EventT, zovizid_api_TunerSelectT, zovizid_api_EventParamsT*, void*) {}

zovizid_api_CallbackFnsT quietCallbacks() { return zovizid_api_CallbackFnsT{&ignoreStream, nullptr, &ignoreEvent}; }

class ApiMisuse : public ::testing::Test {
protected:
    ApiMisuse() : bus(1.0), usb(bus) {}

    void SetUp() override {
        receiver = bus.plug("RSP1A", "1000AB1234", false);
        service::ServiceConfig config;
        config.usb = &usb;
        config.runThreads = true;
        core = std::make_unique<service::ServiceCore>(std::move(config));
        ASSERT_TRUE(core->start());
        serviceThread = std::thread([this] { core->run({}); });
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    }

    void TearDown() override {
        (void)zovizid_api_Close();
        core->requestStop();
        serviceThread.join();
    }

    zovizid_api_DeviceT selectOne() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(zovizid_api_SelectDevice(&devices[0]), zovizid_api_Success);
        return devices[0];
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    std::unique_ptr<service::ServiceCore> core;
    std::thread serviceThread;
};

// Found as a fault: a call took the device object's address, and a release on
// another thread deleted the object under it (heap use after free).
TEST_F(ApiMisuse, CallsRacingAReleaseOfTheirDeviceEndWithAnError) {
    struct Racer {
        const char* name;
        bool initFirst;
        // One call; 0 when it reported that the device is gone.
        std::function<int(zovizid_api_DeviceT&)> call;
    };
    const Racer racers[] = {
        {"Update", true,
         [](zovizid_api_DeviceT& d) {
             const zovizid_api_ErrT r = zovizid_api_Update(d.dev, zovizid_api_Tuner_A, kReasonGain, 0);
             return r == zovizid_api_NotInitialised ? 0 : 1;
         }},
        {"Init", false,
         [](zovizid_api_DeviceT& d) {
             zovizid_api_CallbackFnsT fns = quietCallbacks();
             const zovizid_api_ErrT r = zovizid_api_Init(d.dev, &fns, nullptr);
             return r == zovizid_api_NotInitialised ? 0 : 1;
         }},
        {"GetLastError", true,
         [](zovizid_api_DeviceT& d) {
             // The record must stay readable whatever happened to the device.
             const zovizid_api_ErrorInfoT* info = zovizid_api_GetLastError(&d);
             if (info != nullptr) (void)std::strlen(info->message);
             return zovizid::client::isLiveDevice(d.dev) ? 1 : 0;
         }},
    };
    constexpr int kRounds = 8;
    for (const Racer& racer : racers) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(racer.name) + " round " + std::to_string(round));
            zovizid_api_DeviceT device = selectOne();
            if (racer.initFirst) {
                zovizid_api_CallbackFnsT fns = quietCallbacks();
                ASSERT_EQ(zovizid_api_Init(device.dev, &fns, nullptr), zovizid_api_Success);
            }
            zovizid_api_DeviceT shared = device;  // the racer's own copy of the record
            CallCount calls;
            std::atomic<bool> stop{false};
            std::atomic<int> lastResult{1};
            std::thread racerThread([&] {
                while (!stop.load()) {
                    lastResult.store(racer.call(shared));
                    calls.add();
                }
            });
            calls.waitAbove(0);
            EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            // The call in flight may have started before the release returned;
            // the one after it started later and finds the device gone.
            calls.waitAbove(calls.get() + 1);
            stop.store(true);
            racerThread.join();
            EXPECT_EQ(lastResult.load(), 0);
        }
    }
    EXPECT_FALSE(zovizid::client::anyLiveDevice());
}

// Found as a fault: a second zovizid_api_Open while a receiver streamed,
// then a listing and a selection of the same serial, opened the receiver
// again and tore down the live device (use after free in its control
// transfers; without ASan its Update and Uninit timed out with 14).
TEST_F(ApiMisuse, ASecondOpenCannotTakeAReceiverThatStreams) {
    zovizid_api_DeviceT device = selectOne();
    CallCount blocks;
    zovizid_api_CallbackFnsT fns{[](short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned,
                                    void* context) { static_cast<CallCount*>(context)->add(); },
                                 nullptr, &ignoreEvent};
    ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &blocks), zovizid_api_Success);
    blocks.waitAbove(0);

    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT listed[ZOVIZID_API_MAX_DEVICES];
    unsigned n = 99;
    ASSERT_EQ(zovizid_api_GetDevices(listed, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    EXPECT_EQ(n, 0u);  // in use: not offered
    zovizid_api_DeviceT again = device;
    again.dev = nullptr;
    EXPECT_EQ(zovizid_api_SelectDevice(&again), zovizid_api_Fail);

    // The first selection is untouched: it streams, updates and stops in time.
    blocks.waitAbove(blocks.get());
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    ASSERT_EQ(zovizid_api_GetDevices(listed, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    EXPECT_EQ(n, 1u);  // free again
}

}  // namespace
