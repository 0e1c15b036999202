// A driver of a vendor-request board (Airspy R2, HF+) on its own emulated
// bus: the board and an opened USB device, and for the driver's tests the
// USB event thread and the stream thread the service would run, with the
// recording sinks and log of the RTL-SDR driver's tests.
//
// Model describes one receiver: Board, Knobs, Signal, Device, kSerial (the
// listed serial), kLogName, and the sample rate and RF frequency the driver
// starts from (kFsHz, kRfHz).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rtlsdr/DriverRig.h"
#include "sim/SimUsb.h"

namespace zovizid::device::test {

// The emulated board, opened on its own bus.
template <typename Model>
struct VendorBoardRig {
    explicit VendorBoardRig(const typename Model::Knobs& knobs = {}, double speed = 0.0) : bus(speed), usb(bus) {
        board = std::make_shared<typename Model::Board>(Model::kSerial, knobs);
        bus.plugDevice(board);
        const auto listed = bus.list(Model::Board::kVendorId);
        EXPECT_EQ(listed.size(), 1u);
        int err = 0;
        if (!listed.empty()) device = usb.open(listed[0], &err);
        EXPECT_NE(device, nullptr) << err;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<typename Model::Board> board;
    std::unique_ptr<platform::UsbDevice> device;
};

template <typename Model>
struct VendorDriverRig {
    explicit VendorDriverRig(const typename Model::Knobs& knobs = {}, double speed = 1.0,
                             const typename Model::Signal& signal = {})
        : board(knobs, speed), usb(*board.device), logger(&log, Model::kLogName, 1) {
        board.board->setSignal(signal);
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.dev.fsFreq.fsHz = Model::kFsHz;
        tunerA().tunerParams.rfFreq.rfHz = Model::kRfHz;
        tunerA().ctrlParams.agc.enable = 0;
        deps.usb = &usb;
        deps.params = params.blocks();
        deps.events = &events;
        deps.logger = &logger;
        deps.sink = &sink;
        deps.serial = Model::kSerial;
        device = std::make_unique<typename Model::Device>(deps);
        eventThread = std::thread([this] {
            while (!stopEvents.load()) board.bus.handleEvents(100);
        });
    }

    ~VendorDriverRig() {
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
    typename Model::Board& hw() { return *board.board; }

    VendorBoardRig<Model> board;
    rtlsdr::test::CountingUsb usb;
    vs_test::CaptureSink log;
    platform::Logger logger;
    rtlsdr::test::RecordingSink sink;
    rtlsdr::test::RecordingEvents events;
    struct Params {
        zovizid_api_DevParamsT dev{};
        zovizid_api_RxChannelParamsT rxA{}, rxB{};
        uint8_t internal[kInternalParamsBytes] = {};
        ParamBlocks blocks() { return {&dev, &rxA, &rxB, internal}; }
    } params;
    DeviceDeps deps;
    std::unique_ptr<typename Model::Device> device;
    std::atomic<uint8_t> stop{0};
    std::atomic<bool> stopEvents{false};
    std::thread eventThread, streamThread;
};

}  // namespace zovizid::device::test
