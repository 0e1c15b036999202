// The HF+ on its own emulated bus: the board, an opened USB device, and for
// the driver's tests the threads the service would run, with the recording
// sinks and log of the RTL-SDR driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rtlsdr/DriverRig.h"
#include "sim/AirspyHfBoard.h"
#include "sim/SimUsb.h"

namespace zovizid::device::airspyhf::test {

using rtlsdr::test::Block;
using rtlsdr::test::CountingUsb;
using rtlsdr::test::RecordingEvents;
using rtlsdr::test::RecordingSink;

inline constexpr const char* kListedSerial = "AIRSPYHF SN:3652C0DE00F1AB42";

struct HfBoardRig {
    explicit HfBoardRig(const vs_sim::AirspyHfKnobs& knobs = {}, double speed = 0.0) : bus(speed), usb(bus) {
        board = std::make_shared<vs_sim::AirspyHfBoard>(kListedSerial, knobs);
        bus.plugDevice(board);
        const auto listed = bus.list(vs_sim::AirspyHfBoard::kVendorId);
        EXPECT_EQ(listed.size(), 1u);
        int err = 0;
        if (!listed.empty()) device = usb.open(listed[0], &err);
        EXPECT_NE(device, nullptr) << err;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::AirspyHfBoard> board;
    std::unique_ptr<platform::UsbDevice> device;
};

struct HfDriverRig {
    explicit HfDriverRig(const vs_sim::AirspyHfKnobs& knobs = {}, double speed = 1.0,
                         const vs_sim::AirspyHfSignal& signal = {})
        : board(knobs, speed), usb(*board.device), logger(&log, "airspyhf", 1) {
        board.board->setSignal(signal);
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.dev.fsFreq.fsHz = 768e3;
        tunerA().tunerParams.rfFreq.rfHz = 10e6;
        tunerA().ctrlParams.agc.enable = 0;
        deps.usb = &usb;
        deps.params = params.blocks();
        deps.events = &events;
        deps.logger = &logger;
        deps.sink = &sink;
        deps.serial = kListedSerial;
        device = std::make_unique<AirspyHfDevice>(deps);
        eventThread = std::thread([this] {
            while (!stopEvents.load()) board.bus.handleEvents(100);
        });
    }

    ~HfDriverRig() {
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
    vs_sim::AirspyHfBoard& hw() { return *board.board; }

    HfBoardRig board;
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
    std::unique_ptr<AirspyHfDevice> device;
    std::atomic<uint8_t> stop{0};
    std::atomic<bool> stopEvents{false};
    std::thread eventThread, streamThread;
};

}  // namespace zovizid::device::airspyhf::test
