// The receiver API against a careless or hostile caller: calls racing a
// release of the same device, values outside every enum, a second client
// reaching for a receiver in use, gains the AGC cannot take. Service and
// client run in this process over the emulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "client/CCaller.h"
#include "client/ClientState.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

constexpr uint32_t kReasonGain = 0x8000;
constexpr uint32_t kReasonAgc = 0x1000000;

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
    // Whether the count passes n (within a generous bound).
    bool waitAbove(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ > n; });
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
        ASSERT_TRUE(core.run(usb));
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    }

    void TearDown() override {
        (void)zovizid_api_Close();
        core.stop();
    }

    zovizid_api_DeviceT listOne() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        EXPECT_EQ(n, 1u);
        return devices[0];
    }

    zovizid_api_DeviceT selectOne() {
        zovizid_api_DeviceT device = listOne();
        EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
        return device;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    test::RunningService core;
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
            EXPECT_TRUE(calls.waitAbove(0)) << "the racing call did not return";
            EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            // The call in flight may have started before the release returned;
            // the one after it started later and finds the device gone.
            EXPECT_TRUE(calls.waitAbove(calls.get() + 1)) << "the racing calls did not return after the release";
            stop.store(true);
            racerThread.join();
            EXPECT_EQ(lastResult.load(), 0);
        }
    }
    EXPECT_FALSE(zovizid::client::anyLiveDevice());
}

// Found as a fault: a value outside an enum, from a C caller, reached a
// switch or a shift in the service or the driver (undefined behaviour; UBSan
// ended the process on the service thread).
TEST_F(ApiMisuse, EnumValuesOutsideTheirTypeAreRefusedAtTheEntryPoint) {
    using Call = std::function<zovizid_api_ErrT(zovizid_api_DeviceT& device, int32_t value)>;
    const auto selectAndInit = [](zovizid_api_DeviceT& device) {
        EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
        zovizid_api_CallbackFnsT fns = quietCallbacks();
        EXPECT_EQ(zovizid_api_Init(device.dev, &fns, nullptr), zovizid_api_Success);
    };
    const auto transferMode = [](zovizid_api_DeviceT& device) {
        zovizid_api_DeviceParamsT* params = nullptr;
        EXPECT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        return params->devParams;
    };
    struct Case {
        const char* field;  // as the error record names it
        const char* type;
        Call call;
    };
    const Case cases[] = {
        {"device->tuner", "zovizid_api_TunerSelectT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             cSetTuner(&d, v);
             return zovizid_api_SelectDevice(&d);
         }},
        {"device->rspDuoMode", "zovizid_api_RspDuoModeT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             cSetRspDuoMode(&d, v);
             zovizid_api_CallbackFnsT fns = quietCallbacks();
             return zovizid_api_SelectDeviceCB(&d, &fns, nullptr);
         }},
        {"device->tuner", "zovizid_api_TunerSelectT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             EXPECT_EQ(zovizid_api_SelectDevice(&d), zovizid_api_Success);
             zovizid_api_DeviceT copy = d;
             cSetTuner(&copy, v);
             return zovizid_api_ReleaseDevice(&copy);
         }},
        {"device->rspDuoMode", "zovizid_api_RspDuoModeT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             EXPECT_EQ(zovizid_api_SelectDevice(&d), zovizid_api_Success);
             zovizid_api_DeviceT copy = d;
             cSetRspDuoMode(&copy, v);
             return zovizid_api_ReleaseDevice(&copy);
         }},
        {"tuner", "zovizid_api_TunerSelectT",
         [&](zovizid_api_DeviceT& d, int32_t v) {
             selectAndInit(d);
             return cUpdate(d.dev, v, kReasonGain);
         }},
        {"devParams->mode", "zovizid_api_TransferModeT",
         [&](zovizid_api_DeviceT& d, int32_t v) {
             EXPECT_EQ(zovizid_api_SelectDevice(&d), zovizid_api_Success);
             cSetTransferMode(transferMode(d), v);
             zovizid_api_CallbackFnsT fns = quietCallbacks();
             return zovizid_api_Init(d.dev, &fns, nullptr);
         }},
        {"devParams->mode", "zovizid_api_TransferModeT",
         [&](zovizid_api_DeviceT& d, int32_t v) {
             selectAndInit(d);
             cSetTransferMode(transferMode(d), v);
             const zovizid_api_ErrT r = cUpdate(d.dev, zovizid_api_Tuner_A, kReasonGain);
             cSetTransferMode(transferMode(d), 0);  // so that the stream stops as usual
             return r;
         }},
        {"rspDuoMode", "zovizid_api_RspDuoModeT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             EXPECT_EQ(zovizid_api_SelectDevice(&d), zovizid_api_Success);
             zovizid_api_DeviceParamsT* params = nullptr;
             return cSwapRspDuoMode(&d, &params, v, zovizid_api_Tuner_A);
         }},
        {"tuner", "zovizid_api_TunerSelectT",
         [](zovizid_api_DeviceT& d, int32_t v) {
             EXPECT_EQ(zovizid_api_SelectDevice(&d), zovizid_api_Success);
             zovizid_api_DeviceParamsT* params = nullptr;
             return cSwapRspDuoMode(&d, &params, zovizid_api_RspDuoMode_Single_Tuner, v);
         }},
    };
    for (const Case& c : cases) {
        for (const int32_t value : {77, -1}) {
            const std::string expected =
                std::string(c.field) + " " + std::to_string(value) + " is not a " + c.type;
            SCOPED_TRACE(expected);
            zovizid_api_DeviceT device = listOne();
            EXPECT_EQ(c.call(device, value), zovizid_api_InvalidParam);
            const zovizid_api_ErrorInfoT* info = zovizid_api_GetLastError(nullptr);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(std::string(info->message), expected);
            if (zovizid::client::isLiveDevice(device.dev)) {
                (void)zovizid_api_Uninit(device.dev);
                EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            }
        }
    }
    // Nothing reached the service: it lists and selects as before.
    zovizid_api_DeviceT device = selectOne();
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
}

// Found as a fault: with the AGC on, Update with the gain reason stored the
// caller's gain reduction unchecked (INT_MAX, INT_MIN and -100 all returned
// 0), and the AGC's next step overflowed on it.
TEST_F(ApiMisuse, GainReductionsOutsideTheTunersRangeAreRefusedWhileTheAgcRuns) {
    zovizid_api_DeviceT device = selectOne();
    zovizid_api_DeviceParamsT* params = nullptr;
    ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
    zovizid_api_GainT& gain = params->rxChannelA->tunerParams.gain;
    CallCount blocks;
    zovizid_api_CallbackFnsT fns{[](short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned,
                                    void* context) { static_cast<CallCount*>(context)->add(); },
                                 nullptr, &ignoreEvent};
    ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &blocks), zovizid_api_Success);
    params->rxChannelA->ctrlParams.agc.enable = 1;
    params->rxChannelA->ctrlParams.agc.setPoint_dBfs = -30;
    ASSERT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonAgc, 0), zovizid_api_Success);
    const int32_t accepted = gain.gRdB;

    for (const int32_t gRdB : {INT_MAX, INT_MIN, -100, 60}) {
        SCOPED_TRACE(gRdB);
        // The AGC writes each gain it applies back into the caller's record,
        // so it may overwrite the value before the service reads it; the
        // service then sees a gain of the AGC's own and takes it. A value the
        // service did read must be refused, and one it took must be gone.
        zovizid_api_ErrT rc = zovizid_api_Success;
        for (int attempt = 0; attempt < 50 && rc == zovizid_api_Success; ++attempt) {
            gain.gRdB = gRdB;
            rc = zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0);
            if (rc == zovizid_api_Success) {
                ASSERT_NE(gain.gRdB, gRdB) << "taken unchecked";
            }
        }
        EXPECT_EQ(rc, zovizid_api_OutOfRange);
        // The AGC keeps stepping on the stream without taking the value.
        const int seen = blocks.get();
        EXPECT_TRUE(blocks.waitAbove(seen + 20)) << "the stream stopped";
    }
    gain.gRdB = accepted;
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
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
    ASSERT_TRUE(blocks.waitAbove(0)) << "no block was streamed";

    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT listed[ZOVIZID_API_MAX_DEVICES];
    unsigned n = 99;
    ASSERT_EQ(zovizid_api_GetDevices(listed, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    EXPECT_EQ(n, 0u);  // in use: not offered
    zovizid_api_DeviceT again = device;
    again.dev = nullptr;
    EXPECT_EQ(zovizid_api_SelectDevice(&again), zovizid_api_Fail);

    // The first selection is untouched: it streams, updates and stops in time.
    EXPECT_TRUE(blocks.waitAbove(blocks.get())) << "the first selection stopped streaming";
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    ASSERT_EQ(zovizid_api_GetDevices(listed, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    EXPECT_EQ(n, 1u);  // free again
}

}  // namespace

namespace {

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

int threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Whole sessions of a client, again and again, with the receiver pulled out
// at a random step of some of them: every call returns, and nothing is left
// behind. VS_SOAK_CYCLES sets the number of sessions (a release check runs
// 1,000).
TEST_F(ApiMisuse, SessionsWithHotUnplugsLeaveNothingBehind) {
    const char* env = std::getenv("VS_SOAK_CYCLES");
    const int cycles = env != nullptr ? std::atoi(env) : 40;
    std::mt19937 random(20240611);  // fixed: a failure can be replayed
    enum Step { kList, kSelect, kInit, kStreaming, kUpdate, kUninit, kRelease, kClose, kSteps };
    ASSERT_EQ(zovizid_api_Close(), zovizid_api_Success);  // each cycle opens its own
    int fdsAfterFirst = -1;
    int threadsAfterFirst = -1;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        // One cycle in four loses its receiver, at any step.
        const int unplugAt = random() % 4 == 0 ? static_cast<int>(random() % kSteps) : -1;
        bool plugged = true;
        const auto maybeUnplug = [&](int step) {
            if (step != unplugAt) return;
            bus.unplug(receiver);
            plugged = false;
        };
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
        maybeUnplug(kList);
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        EXPECT_EQ(n, plugged ? 1u : 0u);
        if (n == 1) {
            zovizid_api_DeviceT& device = devices[0];
            maybeUnplug(kSelect);
            const zovizid_api_ErrT selected = zovizid_api_SelectDevice(&device);
            if (plugged) {
                EXPECT_EQ(selected, zovizid_api_Success);
            }
            CallCount blocks;
            zovizid_api_CallbackFnsT fns{[](short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned,
                                            void* context) { static_cast<CallCount*>(context)->add(); },
                                         nullptr, &ignoreEvent};
            if (selected == zovizid_api_Success) {
                maybeUnplug(kInit);
                const zovizid_api_ErrT started = zovizid_api_Init(device.dev, &fns, &blocks);
                if (plugged) {
                    EXPECT_EQ(started, zovizid_api_Success);
                }
                maybeUnplug(kStreaming);
                if (plugged && started == zovizid_api_Success) {
                    EXPECT_TRUE(blocks.waitAbove(0)) << "no block was streamed";
                }
                maybeUnplug(kUpdate);
                (void)zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0);
                maybeUnplug(kUninit);
                (void)zovizid_api_Uninit(device.dev);
                maybeUnplug(kRelease);
                EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            }
        }
        maybeUnplug(kClose);
        EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
        EXPECT_FALSE(zovizid::client::anyLiveDevice());
        if (!plugged) receiver = bus.plug("RSP1A", "1000AB1234", false);
        if (cycle == 0) {
            fdsAfterFirst = openDescriptors();
            threadsAfterFirst = threads();
        }
    }
    EXPECT_EQ(openDescriptors(), fdsAfterFirst);
    EXPECT_EQ(threads(), threadsAfterFirst);
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);  // for TearDown's close
}

}  // namespace
