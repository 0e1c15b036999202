// A driver of a vendor-request board (Airspy R2, HF+) on its own emulated
// bus: the board and an opened USB device, and for the driver's tests the
// USB event thread and the stream thread the service would run, with the
// recording sinks and log (see DriverHarness.h).
//
// Model describes one receiver: Board, Knobs, Signal, Device, kSerial (the
// listed serial), kLogName, and the sample rate and RF frequency the driver
// starts from (kFsHz, kRfHz).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/device/DriverHarness.h"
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

// The board is a base so that it is made before the harness that opens it,
// and goes after it.
template <typename Model>
struct VendorBoardHolder {
    VendorBoardHolder(const typename Model::Knobs& knobs, double speed) : board(knobs, speed) {}
    VendorBoardRig<Model> board;
};

template <typename Model>
struct VendorDriverRig : VendorBoardHolder<Model>, DriverHarness<typename Model::Device> {
    explicit VendorDriverRig(const typename Model::Knobs& knobs = {}, double speed = 1.0,
                             const typename Model::Signal& signal = {})
        : VendorBoardHolder<Model>(knobs, speed),
          DriverHarness<typename Model::Device>(this->board.bus, *this->board.device, Model::kLogName) {
        this->board.board->setSignal(signal);
        this->makeDevice(Model::kSerial, Model::kFsHz, Model::kRfHz);
    }

    typename Model::Board& hw() { return *this->board.board; }
};

}  // namespace zovizid::device::test
