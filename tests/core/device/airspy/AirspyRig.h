// The Airspy driver on an emulated board without the service.
#pragma once

#include "core/device/VendorRig.h"
#include "core/device/airspy/AirspyDevice.h"
#include "sim/AirspyBoard.h"

namespace zovizid::device::airspy::test {

using device::test::Block;
using device::test::CountingUsb;
using device::test::eventually;
using device::test::RecordingEvents;
using device::test::RecordingSink;

// Compile-time description of the board, passed as the template argument to both rigs below. It
// holds no per-object state: the nested types pick the simulated board and the driver, the
// constants give the values that go with them.
struct AirspyModel {
    using Board = vs_sim::AirspyBoard;
    using Knobs = vs_sim::AirspyKnobs;
    using Signal = vs_sim::AirspySignal;
    using Device = AirspyDevice;
    // Static, so read through the type without creating an AirspyModel.
    static constexpr const char* kSerial = "AIRSPY SN:9ABCDEF0";
    static constexpr const char* kLogName = "airspy";
    static constexpr double kFsHz = 2e6;
    static constexpr double kRfHz = 100e6;
};

using BoardRig = device::test::VendorBoardRig<AirspyModel>;
using AirspyRig = device::test::VendorDriverRig<AirspyModel>;

}  // namespace zovizid::device::airspy::test
