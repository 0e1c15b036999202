// A driver on an emulated bus without the service: the USB event thread and
// the stream thread the service would run, the recording USB device and
// sinks, its log, and the parameter blocks the service would keep in the
// command region.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/device/DriverRecorders.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/DeviceDeps.h"
#include "core/ipc/CaptureSink.h"
#include "core/platform/Logger.h"
#include "sim/SimUsb.h"

namespace zovizid::device::test {

template <typename Device>
struct DriverHarness {
    // bus: the emulated bus whose events the USB event thread handles;
    // opened: the receiver opened on it. Both outlive the harness.
    DriverHarness(vs_sim::SimBus& bus, platform::UsbDevice& opened, const char* logName)
        : usb(opened), logger(&log, logName, 1), bus_(bus) {}

    ~DriverHarness() {
        stopStreaming();
        device.reset();
        if (eventThread.joinable()) {
            stopEvents.store(true);
            bus_.interrupt();
            eventThread.join();
        }
        common::releaseFinishedTransferRuns();
    }

    // The family's defaults with the starting rate and frequency and manual
    // gain (unless a test turns the AGC on); then the driver, and the USB
    // event thread.
    void makeDevice(const std::string& serial, double fsHz, double rfHz) {
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.dev.fsFreq.fsHz = fsHz;
        tunerA().tunerParams.rfFreq.rfHz = rfHz;
        tunerA().ctrlParams.agc.enable = 0;
        deps.usb = &usb;
        deps.params = params.blocks();
        deps.events = &events;
        deps.logger = &logger;
        deps.sink = &sink;
        deps.serial = serial;
        device = std::make_unique<Device>(deps);
        eventThread = std::thread([this] {
            while (!stopEvents.load()) bus_.handleEvents(100);
        });
    }

    void startStreaming() {
        streamThread = std::thread([this] { device->runStream(&stop); });
    }
    void stopStreaming() {
        if (!streamThread.joinable()) return;
        stop.store(1);
        device->wakeStream();
        streamThread.join();
    }

    zovizid_api_RxChannelParamsT& tunerA() { return params.rxA; }

    CountingUsb usb;
    vs_test::CaptureSink log;
    platform::Logger logger;
    RecordingSink sink;
    RecordingEvents events;
    struct Params {
        zovizid_api_DevParamsT dev{};
        zovizid_api_RxChannelParamsT rxA{}, rxB{};
        uint8_t internal[kInternalParamsBytes] = {};
        ParamBlocks blocks() { return {&dev, &rxA, &rxB, internal}; }
    } params;
    DeviceDeps deps;
    std::unique_ptr<Device> device;
    std::atomic<uint8_t> stop{0};
    std::atomic<bool> stopEvents{false};
    std::thread eventThread, streamThread;

private:
    vs_sim::SimBus& bus_;
};

// Found as a fault in the RTL-SDR, Airspy and HF+ streams: the check that a
// block belongs to the current run and its commit were two steps, so a block
// of the run could reach the sink after the uninit that ended the run had
// returned. The stream thread is held on its way into the sink with a block
// of the run; the uninit then either returns (the fault: the block reaches
// the sink after it) or says in the log that it waits for that block. Only
// then is the block let go.
template <typename Rig>
void checkNoBlockOfARunReachesTheSinkAfterItsUninit(Rig& rig) {
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(1));
    std::mutex mutex;
    std::condition_variable changed;
    bool uninitWaits = false;
    bool uninitReturned = false;
    rig.log.watch([&](const std::string& line) {
        if (line.find("waiting for the block being delivered") == std::string::npos) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            uninitWaits = true;
        }
        changed.notify_all();
    });
    rig.sink.holdNextCommit();
    ASSERT_TRUE(rig.sink.waitCommitHeld());
    const size_t before = rig.sink.count();
    std::thread uninit([&] {
        EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
        {
            std::lock_guard<std::mutex> lock(mutex);
            uninitReturned = true;
        }
        changed.notify_all();
    });
    bool returnedFirst = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return uninitWaits || uninitReturned; });
        returnedFirst = uninitReturned;
    }
    rig.sink.releaseCommit();
    uninit.join();
    rig.log.watch({});
    EXPECT_FALSE(returnedFirst) << "uninit returned while a block of its run was on its way to the sink";
    rig.stopStreaming();
    EXPECT_EQ(rig.sink.count(), before + 1) << "the held block, and nothing after the uninit";
}

}  // namespace zovizid::device::test
