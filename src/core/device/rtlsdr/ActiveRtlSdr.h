// The process-wide active RTL-SDR: the one whose status the server reads.
#pragma once

namespace zovizid::device {
class RtlSdrDevice;
}

namespace zovizid::device::rtlsdr {

// Makes the device the active one.
void setActiveRtlSdr(RtlSdrDevice* device);
// Forgets the device if it is the active one; after this no status reader reaches it.
void clearActiveRtlSdr(RtlSdrDevice* device);

}  // namespace zovizid::device::rtlsdr
