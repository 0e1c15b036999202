// The process-wide active Airspy HF+: the one whose status the server reads.
#pragma once

namespace zovizid::device {
class AirspyHfDevice;
}

namespace zovizid::device::airspyhf {

// Makes the device the active one (replacing any other).
void setActiveAirspyHf(AirspyHfDevice* device);
// Forgets the device if it is the active one; after this no status reader reaches it.
void clearActiveAirspyHf(AirspyHfDevice* device);

}  // namespace zovizid::device::airspyhf
