// The Airspy driver on an emulated board without the service: the USB event
// thread and the stream thread the service would run, and the recording
// sinks and log of the RTL-SDR driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/device/airspy/AirspyDevice.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rtlsdr/DriverRig.h"
#include "sim/AirspyBoard.h"
#include "sim/SimUsb.h"

namespace zovizid::device::airspy::test {

using rtlsdr::test::Block;
using rtlsdr::test::CountingUsb;
using rtlsdr::test::eventually;
using rtlsdr::test::RecordingEvents;
using rtlsdr::test::RecordingSink;

// The emulated board, opened on its own bus.
struct BoardRig {
    explicit BoardRig(const vs_sim::AirspyKnobs& knobs, double speed) : bus(speed), usb(bus) {
        board = std::make_shared<vs_sim::AirspyBoard>("AIRSPY SN:9ABCDEF0", knobs);
        bus.plugDevice(board);
        const auto listed = bus.list(vs_sim::AirspyBoard::kVendorId);
        EXPECT_EQ(listed.size(), 1u);
        int err = 0;
        if (!listed.empty()) device = usb.open(listed[0], &err);
        EXPECT_NE(device, nullptr) << err;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::AirspyBoard> board;
    std::unique_ptr<platform::UsbDevice> device;
};

struct AirspyRig {
    explicit AirspyRig(const vs_sim::AirspyKnobs& knobs = {}, double speed = 1.0,
                       const vs_sim::AirspySignal& signal = {})
        : board(knobs, speed), usb(*board.device), logger(&log, "airspy", 1) {
        board.board->setSignal(signal);
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.dev.fsFreq.fsHz = 2e6;
        tunerA().tunerParams.rfFreq.rfHz = 100e6;
        tunerA().ctrlParams.agc.enable = 0;
        deps.usb = &usb;
        deps.params = params.blocks();
        deps.events = &events;
        deps.logger = &logger;
        deps.sink = &sink;
        deps.serial = "AIRSPY SN:9ABCDEF0";
        device = std::make_unique<AirspyDevice>(deps);
        eventThread = std::thread([this] {
            while (!stopEvents.load()) board.bus.handleEvents(100);
        });
    }

    ~AirspyRig() {
        stopStreaming();
        device.reset();
        stopEvents.store(true);
        board.bus.interrupt();
        eventThread.join();
        common::releaseFinishedTransferRuns();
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
    vs_sim::AirspyBoard& hw() { return *board.board; }

    BoardRig board;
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
    std::unique_ptr<AirspyDevice> device;
    std::atomic<uint8_t> stop{0};
    std::atomic<bool> stopEvents{false};
    std::thread eventThread, streamThread;
};

}  // namespace zovizid::device::airspy::test
