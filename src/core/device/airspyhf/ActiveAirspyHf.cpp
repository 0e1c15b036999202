#include "core/device/airspyhf/ActiveAirspyHf.h"

#include <atomic>
#include <mutex>

#include "core/device/airspyhf/AirspyHfDevice.h"

namespace zovizid::device {
namespace {

// Taken before any device's own mutex.
std::mutex gActiveMutex;
AirspyHfDevice* gActive = nullptr;  // guarded by gActiveMutex

std::atomic<uint8_t> gPreamp{0};
std::atomic<uint8_t> gAgcHighThreshold{0};

}  // namespace

namespace airspyhf {

void setActiveAirspyHf(AirspyHfDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gActive = device;
}

void clearActiveAirspyHf(AirspyHfDevice* device) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    if (gActive == device) gActive = nullptr;
}

}  // namespace airspyhf

AirspyHfStatus activeAirspyHfStatus() {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    return gActive != nullptr ? gActive->statusSnapshot() : AirspyHfStatus{};
}

void setAirspyHfPreamp(int on) { gPreamp.exchange(static_cast<uint8_t>(on)); }

void setAirspyHfAgcHighThreshold(int on) { gAgcHighThreshold.exchange(static_cast<uint8_t>(on)); }

bool airspyHfPreamp() { return gPreamp.load() != 0; }

bool airspyHfAgcHighThreshold() { return gAgcHighThreshold.load() != 0; }

}  // namespace zovizid::device
