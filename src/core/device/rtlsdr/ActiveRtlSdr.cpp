#include "core/device/rtlsdr/ActiveRtlSdr.h"

#include <atomic>
#include <mutex>

#include "core/device/rtlsdr/RtlSdrDevice.h"

namespace zovizid::device {
namespace {

// Taken before any device's own mutex.
std::mutex gActiveMutex;
RtlSdrDevice* gActive = nullptr;  // guarded by gActiveMutex

std::atomic<int> gDirectSampling{-1};

}  // namespace

namespace rtlsdr {

void setActiveRtlSdr(RtlSdrDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gActive = device;
}

void clearActiveRtlSdr(RtlSdrDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    if (gActive == device) gActive = nullptr;
}

}  // namespace rtlsdr

RtlSdrStatus activeRtlSdrStatus() {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    return gActive != nullptr ? gActive->statusSnapshot() : RtlSdrStatus{};
}

int setRtlDirectSampling(int mode) { return gDirectSampling.exchange(mode); }

int rtlDirectSampling() { return gDirectSampling.load(); }

}  // namespace zovizid::device
