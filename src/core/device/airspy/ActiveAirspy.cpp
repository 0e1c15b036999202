#include "core/device/airspy/ActiveAirspy.h"

#include <atomic>
#include <mutex>

#include "core/device/airspy/AirspyDevice.h"

namespace zovizid::device {
namespace {

// Taken before any device's own mutex.
std::mutex gActiveMutex;
AirspyDevice* gActive = nullptr;  // guarded by gActiveMutex

std::atomic<int> gSensitivityGains{0};

}  // namespace

namespace airspy {

void setActiveAirspy(AirspyDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gActive = device;
}

void clearActiveAirspy(AirspyDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    if (gActive == device) gActive = nullptr;
}

}  // namespace airspy

AirspyStatus activeAirspyStatus() {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    return gActive != nullptr ? gActive->statusSnapshot() : AirspyStatus{};
}

int setAirspySensitivityGains(int on) { return gSensitivityGains.exchange(on); }

int airspySensitivityGains() { return gSensitivityGains.load(); }

}  // namespace zovizid::device
