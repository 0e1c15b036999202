// The RTL-SDR driver on an emulated dongle without the service (see
// DriverHarness.h).
#pragma once

#include <string>

#include "core/device/DriverHarness.h"
#include "core/device/rtlsdr/DongleRig.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"
#include "sim/RtlDongle.h"

namespace zovizid::device::rtlsdr::test {

// The recorders and the driver harness, under the names this driver's tests
// have always used.
using device::test::Block;
using device::test::CountingUsb;
using device::test::eventually;
using device::test::RecordingEvents;
using device::test::RecordingSink;

// The dongle is a base so that it is made before the harness that opens it,
// and goes after it.
struct DongleHolder {
    DongleHolder(const char* row, const vs_sim::SimTuner* tuner, const std::string& serial, double speed)
        : dongle(row, tuner, serial, speed) {}
    DongleRig dongle;
};

struct DriverRig : DongleHolder, device::test::DriverHarness<RtlSdrDevice> {
    explicit DriverRig(const char* row = "RTL-SDR", const vs_sim::SimTuner* tuner = nullptr,
                       const std::string& serial = "00000001", double speed = 1.0)
        : DongleHolder(row, tuner, serial, speed),
          DriverHarness(dongle.bus, *dongle.device, "rtl") {
        dongle.dongle->setSignal(signal);
        makeDevice(serial, 2.4e6, 100e6);
    }

    vs_sim::DongleSignal signal{vs_sim::DongleSignal::Counter};
};

}  // namespace zovizid::device::rtlsdr::test
