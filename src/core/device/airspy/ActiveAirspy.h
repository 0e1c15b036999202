// The process-wide active Airspy: the one whose status the server reads.
#pragma once

namespace zovizid::device {
class AirspyDevice;
}

namespace zovizid::device::airspy {

// Makes the device the active one (replacing any other).
void setActiveAirspy(AirspyDevice* device);
// Forgets the device if it is the active one; after this no status reader reaches it.
void clearActiveAirspy(AirspyDevice* device);

}  // namespace zovizid::device::airspy
