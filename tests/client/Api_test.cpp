// The receiver API end to end, in one process: the service over the
// emulated bus, the client through the zovizid_api_ calls only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "client/ClientState.h"
#include "core/api/TunerRecord.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "service/ServiceDevice.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

constexpr uint32_t kReasonGain = 0x8000;
constexpr uint32_t kReasonRf = 0x20000;
constexpr uint32_t kReasonOverloadAck = 0x04000000;
// What the callbacks tell the test: it waits on it instead of looking again
// and again.
class Signal {
public:
    void notify() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }
    // Waits (generously) until done() holds.
    bool waitFor(const std::function<bool()>& done, int limitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), done);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

struct StreamCounter {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<uint64_t> misaligned{0};     // jumps that are not whole blocks
    std::atomic<uint64_t> missingBlocks{0};  // blocks the whole-block jumps skip
    std::atomic<int> grChanged{0};
    std::atomic<int> rfChanged{0};
    std::atomic<int> removedEvents{0};
    std::atomic<int> overloads{0};      // detected
    std::atomic<int> overloadsOver{0};  // corrected
    std::atomic<void*> ackDevice{nullptr};  // acknowledges each overload change when set (the event thread reads it)
    Signal signal;
    uint32_t lastFirst = 0;  // stream thread only
    uint32_t step = 0;       // sample-number advance of a block, learnt from the first two
    int seen = 0;

    // A lost block shows as a jump of the block's first sample number; the
    // number's scale is the driver's, so the step is learnt, not assumed.
    static void onStream(short* /*i*/, short* /*q*/, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                         unsigned reset, void* context) {
        auto* self = static_cast<StreamCounter*>(context);
        const uint32_t delta = params->firstSampleNum - self->lastFirst;
        if (reset != 0) {
            self->seen = 0;
        } else if (self->seen == 1) {
            self->step = delta;
        } else if (self->seen > 1 && delta != self->step) {
            self->gaps.fetch_add(1);
            // A dropped block still takes its sample numbers: the jump is
            // whole blocks. Anything else means samples lost or repeated.
            if (self->step == 0 || delta % self->step != 0) {
                self->misaligned.fetch_add(1);
            } else {
                self->missingBlocks.fetch_add(delta / self->step - 1);
            }
        }
        ++self->seen;
        self->lastFirst = params->firstSampleNum;
        self->samples.fetch_add(numSamples);
        self->blocks.fetch_add(1);
        if (params->grChanged != 0) self->grChanged.fetch_add(1);
        if (params->rfChanged != 0) self->rfChanged.fetch_add(1);
        self->signal.notify();
    }
    static void onEvent(zovizid_api_EventT id, zovizid_api_TunerSelectT /*tuner*/, zovizid_api_EventParamsT* p,
                        void* context) {
        auto* self = static_cast<StreamCounter*>(context);
        if (id == zovizid_api_DeviceRemoved) self->removedEvents.fetch_add(1);
        if (id == zovizid_api_PowerOverloadChange) {
            const bool detected = p->powerOverloadParams.powerOverloadChangeType == zovizid_api_Overload_Detected;
            (detected ? self->overloads : self->overloadsOver).fetch_add(1);
            if (void* device = self->ackDevice.load())
                zovizid_api_Update(device, zovizid_api_Tuner_A, kReasonOverloadAck, 0);
        }
        self->signal.notify();
    }
    bool waitFor(const std::function<bool()>& done, int limitMs) { return signal.waitFor(done, limitMs); }
};

class ApiTest : public ::testing::Test {
protected:
    explicit ApiTest(double speed = 1.0) : bus(speed), usb(bus) {}

    void startService() {
        ASSERT_TRUE(core.run(usb));
    }

    void TearDown() override {
        if (core) {
            core.stop();
        }
    }

    // One RSP1A on the bus and the service running; the plug's handle.
    auto plugOneAndStart() {
        auto rx = bus.plug("RSP1A", "1000AB1234", false);
        startService();
        return rx;
    }

    // Opens the API and selects the one receiver into device.
    void openAndSelect(zovizid_api_DeviceT& device) {
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
        device = listOne();
        ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
    }

    // Starts the stream into counter (the client keeps a copy of the callbacks).
    static void startStream(const zovizid_api_DeviceT& device, StreamCounter& counter) {
        zovizid_api_CallbackFnsT fns{&StreamCounter::onStream, nullptr, &StreamCounter::onEvent};
        ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &counter), zovizid_api_Success);
    }

    zovizid_api_DeviceT listOne() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        EXPECT_EQ(n, 1u);
        return devices[0];
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    test::RunningService core;
};

TEST_F(ApiTest, StreamsUpdatesAndReleasesThroughTheApiOnly) {
    plugOneAndStart();
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    float version = 0;
    EXPECT_EQ(zovizid_api_ApiVersion(&version), zovizid_api_Success);
    EXPECT_FLOAT_EQ(version, 3.15f);

    zovizid_api_DeviceT device = listOne();
    EXPECT_STREQ(device.SerNo, "1000AB1234");
    EXPECT_EQ(device.hwVer, ZOVIZID_API_RSP1A_ID);
    ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
    zovizid_api_DeviceParamsT* params = nullptr;
    ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
    ASSERT_NE(params, nullptr);
    ASSERT_NE(params->devParams, nullptr);
    ASSERT_NE(params->rxChannelA, nullptr);
    EXPECT_EQ(params->rxChannelB, nullptr);  // a single-tuner receiver

    StreamCounter counter;
    ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
    ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 10; }, 5000));

    params->rxChannelA->tunerParams.rfFreq.rfHz = 101.1e6;
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonRf, 0), zovizid_api_Success);
    // The AGC writes the gain back into the record while the receiver
    // streams: a caller stores it as one atomic, as the server does.
    storeShared(params->rxChannelA->tunerParams.gain.gRdB, 45);
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0), zovizid_api_Success);
    EXPECT_TRUE(counter.waitFor([&] { return counter.rfChanged.load() > 0 && counter.grChanged.load() > 0; }, 3000));
    // A second of stream after the updates, none of it lost (the rate itself
    // is the IQ path benchmark's to report).
    const uint64_t afterUpdates = counter.samples.load();
    ASSERT_TRUE(counter.waitFor([&] { return counter.samples.load() >= afterUpdates + 2'000'000; }, 10000));
    EXPECT_EQ(counter.gaps.load(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        ASSERT_TRUE(core->enumerator().slot(0).device);
        EXPECT_EQ(core->enumerator().slot(0).device->master().dataRing()->dropped(), 0u);
    }
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// The stream's time runs at a quarter of real time: a 10 MS/s stream costs
// what a 2.5 MS/s one does, so a loaded machine loses no block to the test's
// own pace (the real-time rate is the benchmark's to measure).
class QuarterSpeedApiTest : public ApiTest {
protected:
    QuarterSpeedApiTest() : ApiTest(0.25) {}
};

// Each later ZUD model through the API at the rates of its stream formats:
// listed with its code, streaming without a lost block at the rate the
// emulator decodes from the driver's clock words, gain and RF updates
// acknowledged in the stream.
TEST_F(QuarterSpeedApiTest, LaterZudModelsStreamAtTheirProgrammedRates) {
    // Blocks the service dropped because the client's ring was full.
    const auto ringDropped = [&]() -> uint64_t {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        const auto& device = core->enumerator().slot(0).device;
        return device ? device->master().dataRing()->dropped() : 0;
    };
    const struct {
        const char* model;
        unsigned char hwVer;
    } models[] = {{"RSP1B", ZOVIZID_API_RSP1B_ID}, {"RSP2", ZOVIZID_API_RSP2_ID}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        auto rx = bus.plug(m.model, "5000AB0001", false);
        startService();
        for (double fsHz : {2e6, 8e6, 10e6}) {
            SCOPED_TRACE(fsHz);
            zovizid_api_DeviceT device{};
            ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
            EXPECT_EQ(device.hwVer, m.hwVer);
            zovizid_api_DeviceParamsT* params = nullptr;
            ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
            params->devParams->fsFreq.fsHz = fsHz;
            StreamCounter counter;
            const uint64_t droppedBefore = ringDropped();
            ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
            EXPECT_NEAR(rx->programmedSampleRateHz(), fsHz, 1.0);
            ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 10; }, 5000));
            params->rxChannelA->tunerParams.rfFreq.rfHz = 101.1e6;
            EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonRf, 0), zovizid_api_Success);
            storeShared(params->rxChannelA->tunerParams.gain.gRdB, 45);  // as above
            EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonGain, 0), zovizid_api_Success);
            EXPECT_TRUE(counter.waitFor(
                [&] { return counter.rfChanged.load() > 0 && counter.grChanged.load() > 0; }, 3000));
            const uint64_t afterUpdates = counter.samples.load();
            const auto target = static_cast<uint64_t>(fsHz / 8);  // half a second of stream time
            ASSERT_TRUE(counter.waitFor([&] { return counter.samples.load() >= afterUpdates + target; }, 20000));
            // On a loaded machine the client may fall behind and the service
            // drop whole blocks for it, counting them; the numbering must
            // still account for every sample, and every block missing from
            // it must be one the service counted as dropped.
            EXPECT_EQ(counter.misaligned.load(), 0u);
            EXPECT_LE(counter.missingBlocks.load(), ringDropped() - droppedBefore);
            EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
            EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
        }
        TearDown();
        bus.unplug(rx);
    }
}

TEST_F(ApiTest, RepeatedSessionsLeaveNothingBehind) {
    plugOneAndStart();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        zovizid_api_DeviceT device;
        ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
        zovizid_api_DeviceParamsT* params = nullptr;
        ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        StreamCounter counter;
        ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
        ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 0; }, 5000));
        ASSERT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
        ASSERT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
        ASSERT_EQ(zovizid_api_Close(), zovizid_api_Success);
    }
    EXPECT_FALSE(client::anyLiveDevice());
}

// Closing the connection with a device still selected releases it: its
// client threads end with the close, and the service frees the receiver, which
// the device's heartbeat would otherwise keep taken for as long as the
// process lives.
TEST_F(ApiTest, CloseReleasesADeviceStillSelected) {
    plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    StreamCounter counter;
    ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
    ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 0; }, 5000));
    ASSERT_EQ(zovizid_api_Close(), zovizid_api_Success);
    EXPECT_FALSE(client::anyLiveDevice());
    EXPECT_FALSE(client::isLiveDevice(device.dev));
    {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        EXPECT_FALSE(core->enumerator().slot(0).device);
    }
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT again = listOne();
    EXPECT_STREQ(again.SerNo, "1000AB1234");
    ASSERT_EQ(zovizid_api_SelectDevice(&again), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&again), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

TEST_F(ApiTest, ReleasedHandleStaysDeadAfterANewSelection) {
    plugOneAndStart();
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT first = listOne();
    ASSERT_EQ(zovizid_api_SelectDevice(&first), zovizid_api_Success);
    zovizid_api_DeviceT second = first;
    EXPECT_EQ(zovizid_api_SelectDevice(&second), zovizid_api_Fail);  // one selection at a time
    ASSERT_EQ(zovizid_api_ReleaseDevice(&first), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&first), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Device already released");

    second = listOne();
    ASSERT_EQ(zovizid_api_SelectDevice(&second), zovizid_api_Success);
    // The old record must not reach the new device, however its memory is reused.
    EXPECT_NE(first.dev, second.dev);
    EXPECT_FALSE(client::isLiveDevice(first.dev));
    EXPECT_EQ(zovizid_api_ReleaseDevice(&first), zovizid_api_Fail);
    zovizid_api_DeviceParamsT* params = nullptr;
    EXPECT_EQ(zovizid_api_GetDeviceParams(first.dev, &params), zovizid_api_NotInitialised);
    EXPECT_EQ(zovizid_api_GetDeviceParams(second.dev, &params), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&second), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

TEST_F(ApiTest, ClientThatStopsBeatingLosesItsReceiver) {
    plugOneAndStart();
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    ASSERT_EQ(zovizid_api_DisableHeartbeat(), zovizid_api_Success);
    zovizid_api_DeviceT device = listOne();
    ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
    // The service was told to expect beats only when it was not disabled,
    // so pretend the client vanished: clear the slot's flag.
    {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        core->enumerator().slot(0).noHeartbeat = 0;
    }
    for (int round = 0; round < service::ServiceCore::kMissedRoundsLimit; ++round) core->watchdogOnce();
    {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        EXPECT_EQ(core->enumerator().slot(0).devAvail, 1);
        EXPECT_FALSE(core->enumerator().slot(0).device);
    }
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace

namespace {

TEST_F(ApiTest, UnplugGivesExactlyOneRemovedEvent) {
    auto rx = plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    StreamCounter counter;
    ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
    ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 0; }, 5000));
    bus.unplug(rx);
    ASSERT_TRUE(counter.waitFor([&] { return counter.removedEvents.load() > 0; }, 5000));
    // Several more watchdog rounds pass while the receiver is still selected.
    for (int round = 0; round < 3; ++round) core->watchdogOnce();
    zovizid_api_Uninit(device.dev);
    // The release joins the device's threads: no callback comes after it.
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(counter.removedEvents.load(), 1);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// A scan that finds the receiver gone before the watchdog does releases it
// on the spot: its client must still hear of it, once, and its channels
// closing under it must not read as anything else.
TEST_F(ApiTest, UnplugFoundByAScanGivesExactlyOneRemovedEvent) {
    auto rx = plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    StreamCounter counter;
    ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
    ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 0; }, 5000));
    bus.unplug(rx);
    zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
    unsigned n = 99;
    ASSERT_EQ(zovizid_api_LockDeviceApi(), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    ASSERT_EQ(zovizid_api_UnlockDeviceApi(), zovizid_api_Success);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(counter.waitFor([&] { return counter.removedEvents.load() > 0; }, 10000));
    // The receiver is gone: a command fails at once instead of timing out.
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonRf, 0), zovizid_api_ServiceNotResponding);
    for (int round = 0; round < 3; ++round) core->watchdogOnce();
    (void)zovizid_api_ReleaseDevice(&device);
    EXPECT_EQ(counter.removedEvents.load(), 1);
    EXPECT_FALSE(client::isLiveDevice(device.dev));
    EXPECT_FALSE(client::anyLiveDevice());
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace

namespace {

TEST_F(ApiTest, ServiceThatGoesAwayIsReportedOnceAndCommandsFailAtOnce) {
    plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    StreamCounter counter;
    ASSERT_NO_FATAL_FAILURE(startStream(device, counter));

    core.stop();
    ASSERT_TRUE(counter.waitFor([&] { return counter.removedEvents.load() > 0; }, 10000));
    // Once lost, a device command does not wait for its answer.
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_A, kReasonRf, 0), zovizid_api_ServiceNotResponding);
    // The release joins the device's threads: no callback comes after it.
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_ServiceNotResponding);
    EXPECT_EQ(counter.removedEvents.load(), 1);
    EXPECT_FALSE(client::isLiveDevice(device.dev));
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// A front end driven into clipping with the AGC off: the overload is
// reported once, and then its end, when the application acknowledges each
// change; unacknowledged, the report comes again.
TEST_F(ApiTest, OverloadIsReportedUntilAcknowledged) {
    for (const bool acknowledge : {true, false}) {
        SCOPED_TRACE(acknowledge);
        auto rx = bus.plug("RSP1A", "1000AB1234", false);
        if (!core) startService();
        zovizid_api_DeviceT device;
        ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
        zovizid_api_DeviceParamsT* params = nullptr;
        ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        params->rxChannelA->ctrlParams.agc.enable = 0;  // the AGC off: nothing absorbs it
        StreamCounter counter;
        if (acknowledge) counter.ackDevice.store(device.dev);
        ASSERT_NO_FATAL_FAILURE(startStream(device, counter));
        ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > 0; }, 5000));
        vs_sim::SimSignal loud = rx->signal();
        loud.clipping = true;
        rx->setSignal(loud);
        ASSERT_TRUE(counter.waitFor([&] { return counter.overloads.load() > 0; }, 10000));
        // Past the repeat period (1000 blocks) with the overload still on.
        const uint64_t at = counter.blocks.load();
        ASSERT_TRUE(counter.waitFor([&] { return counter.blocks.load() > at + 2500; }, 30000));
        if (acknowledge) {
            EXPECT_EQ(counter.overloads.load(), 1);
        } else {
            EXPECT_GE(counter.overloads.load(), 2);
        }
        if (acknowledge) {
            // Unacknowledged, the detector keeps repeating the first report.
            loud.clipping = false;
            rx->setSignal(loud);
            ASSERT_TRUE(counter.waitFor([&] { return counter.overloadsOver.load() > 0; }, 10000));
            EXPECT_EQ(counter.overloads.load(), 1);
        }
        counter.ackDevice.store(nullptr);
        EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
        EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
        EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
        bus.unplug(rx);
    }
}

TEST_F(ApiTest, ModeSwapIsRefusedForAnythingButAnRspDuo) {
    plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    zovizid_api_DeviceParamsT* params = nullptr;
    ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
    zovizid_api_DeviceT stale = device;
    stale.dev = reinterpret_cast<void*>(uintptr_t{0x70001});
    struct Case {
        zovizid_api_DeviceT* record;
        zovizid_api_RspDuoModeT mode;
        zovizid_api_ErrT expected;
    };
    const Case cases[] = {
        {nullptr, zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_InvalidParam},
        {&stale, zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_NotInitialised},
        {&device, zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_InvalidParam},  // not an RSPduo
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zovizid_api_SwapRspDuoMode(c.record, &params, c.mode, 6e6, zovizid_api_Tuner_A, 1536, 0, 0),
                  c.expected);
    }
    EXPECT_NE(params, nullptr);  // refusals leave the caller's pointers alone
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace

namespace {

struct SelfRelease {
    zovizid_api_DeviceT* device = nullptr;
    std::atomic<int> result{-1};
    std::atomic<int> calls{0};
    Signal signal;

    static void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned, void* context) {
        auto* self = static_cast<SelfRelease*>(context);
        if (self->calls.fetch_add(1) == 0) self->result.store(zovizid_api_ReleaseDevice(self->device));
        self->signal.notify();
    }
};

TEST_F(ApiTest, StreamCallbackMayReleaseItsOwnDevice) {
    plugOneAndStart();
    zovizid_api_DeviceT device;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(device));
    SelfRelease self;
    self.device = &device;
    zovizid_api_CallbackFnsT fns{&SelfRelease::onStream, nullptr, nullptr};
    ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &self), zovizid_api_Success);
    ASSERT_TRUE(self.signal.waitFor([&] { return self.result.load() >= 0; }, 10000));
    EXPECT_EQ(self.result.load(), zovizid_api_Success);
    EXPECT_FALSE(client::isLiveDevice(device.dev));
    // The close joins the retired thread, still in its callback or not, and
    // frees its object: nothing is left without an owner.
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
    EXPECT_EQ(client::retiredThreadCount(), 0u);
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT again = listOne();
    EXPECT_EQ(zovizid_api_SelectDevice(&again), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&again), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace
