/*
 * Keeps the process's active RTL-SDR in one shared holder, through which set, clear and status
 * calls pass, and the direct-sampling mode in a separate atomic that no device call here touches.
 */
#include "core/device/rtlsdr/ActiveRtlSdr.h"

#include <atomic>

#include "core/device/rtlsdr/RtlSdrDevice.h"
#include "core/device/common/ActiveDevice.h"

namespace zovizid::device {
namespace {

common::ActiveDevice<RtlSdrDevice, RtlSdrStatus> gActive;

std::atomic<int> gDirectSampling{-1};

}  // namespace

namespace rtlsdr {

void setActiveRtlSdr(RtlSdrDevice* device) { gActive.set(device); }

void clearActiveRtlSdr(RtlSdrDevice* device) { gActive.clear(device); }

}  // namespace rtlsdr

RtlSdrStatus activeRtlSdrStatus() { return gActive.status(); }

// Returns the mode it replaced, which is -1 the first time.
int setRtlDirectSampling(int mode) { return gDirectSampling.exchange(mode); }

int rtlDirectSampling() { return gDirectSampling.load(); }

}  // namespace zovizid::device
