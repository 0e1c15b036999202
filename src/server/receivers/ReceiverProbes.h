// What running receivers report about themselves (the RTL-SDR Blog V4 family,
// an Airspy's sample rates) and the sample rates offered per receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/ModelControls.h"
#include "zovizid_api.h"

namespace sarv {

// A driver's status, as far as the probes read it. It carries the serial of
// the device it describes: a probe learns only from its own receiver's.
struct RtlProbeStatus {
    bool open = false;
    std::string serial;
    bool blogV4 = false;
    bool blogV4Lite = false;
};

struct RateProbeStatus {
    bool open = false;
    std::string serial;
    int count = 0;               // rates the driver reported
    std::vector<uint32_t> rates; // Hz, in the driver's order
};

// An RTL-SDR driver's status, as the probe reads it.
RtlProbeStatus rtlProbeStatus(const zovizid::device::RtlSdrStatus& status);

// An Airspy driver's status, as the rate probe reads it.
RateProbeStatus airspyProbeStatus(const zovizid::device::AirspyStatus& status);

// An Airspy HF+ driver's status, as the rate probe reads it.
RateProbeStatus airspyHfProbeStatus(const zovizid::device::AirspyHfStatus& status);

// Records "RTL-SDR Blog V4" or "RTL-SDR Blog V4 Lite" for an RTL-SDR whose
// status names it; true when the probed name changed.
bool detectRtlBlogV4(const zovizid_api_DeviceT& device, const RtlProbeStatus& status);

// Records an Airspy's (up to 8) or an Airspy HF+'s (up to 16) reported
// rates; true when the probed list changed.
bool probeAirspyRates(const zovizid_api_DeviceT& device, const RateProbeStatus& status);

// The offered rates for a hardware version and a probed list, Hz, ascending.
std::vector<double> rateListFor(int hwVer, const std::vector<double>& probed);

// rateListFor of the device's version and its probed rates.
std::vector<double> ratesOfReceiver(const zovizid_api_DeviceT& device);

}  // namespace sarv
