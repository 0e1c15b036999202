// The HF+ on its own emulated bus, alone or with its driver.
#pragma once

#include "core/device/VendorRig.h"
#include "core/device/airspyhf/AirspyHfDevice.h"
#include "sim/AirspyHfBoard.h"

namespace zovizid::device::airspyhf::test {

using device::test::Block;
using device::test::CountingUsb;
using device::test::RecordingEvents;
using device::test::RecordingSink;

// Ties the emulated HF+ board and its driver class to the shared vendor rigs. One traits struct
// supplies both rig templates, so the board alone and the board with driver run with the same
// serial, rate and tuning.
inline constexpr const char* kListedSerial = "AIRSPYHF SN:3652C0DE00F1AB42";

// Holds only types and compile-time constants; the rigs take it as a template argument.
struct HfModel {
    using Board = vs_sim::AirspyHfBoard;
    using Knobs = vs_sim::AirspyHfKnobs;
    using Signal = vs_sim::AirspyHfSignal;
    using Device = AirspyHfDevice;
    static constexpr const char* kSerial = kListedSerial;
    static constexpr const char* kLogName = "airspyhf";
    static constexpr double kFsHz = 768e3;
    static constexpr double kRfHz = 10e6;
};

using HfBoardRig = device::test::VendorBoardRig<HfModel>;
using HfDriverRig = device::test::VendorDriverRig<HfModel>;

}  // namespace zovizid::device::airspyhf::test
