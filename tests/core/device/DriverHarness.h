// A driver on an emulated bus without the service: the USB event thread and
// the stream thread the service would run, the recording USB device and
// sinks, its log, and the parameter blocks the service would keep in the
// command region.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/device/DriverRecorders.h"
#include "core/device/RunEndCheck.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/DeviceDeps.h"
#include "support/CaptureSink.h"
#include "core/platform/Logger.h"
#include "sim/SimUsb.h"
#include "support/HangGuard.h"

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
        vs_test::HangGuard guard("the stream thread did not end after its stop (the stop byte and wakeStream)");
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

}  // namespace zovizid::device::test
