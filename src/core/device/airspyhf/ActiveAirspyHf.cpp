/*
 * Keeps one process-wide slot for the active HF+ device and two on/off options beside it. Status
 * requests go through the slot, so they need no device pointer of their own. The options are
 * separate atomics: they can be set and read from different threads, with or without an active
 * device.
 */
#include "core/device/airspyhf/ActiveAirspyHf.h"

#include <atomic>

#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/common/ActiveDevice.h"

namespace zovizid::device {
namespace {

common::ActiveDevice<AirspyHfDevice, AirspyHfStatus> gActive;

std::atomic<uint8_t> gPreamp{0};
std::atomic<uint8_t> gAgcHighThreshold{0};

}  // namespace

namespace airspyhf {

void setActiveAirspyHf(AirspyHfDevice* device) { gActive.set(device); }

void clearActiveAirspyHf(AirspyHfDevice* device) { gActive.clear(device); }

}  // namespace airspyhf

AirspyHfStatus activeAirspyHfStatus() { return gActive.status(); }

void setAirspyHfPreamp(int on) { gPreamp.exchange(static_cast<uint8_t>(on)); }

void setAirspyHfAgcHighThreshold(int on) { gAgcHighThreshold.exchange(static_cast<uint8_t>(on)); }

bool airspyHfPreamp() { return gPreamp.load() != 0; }

bool airspyHfAgcHighThreshold() { return gAgcHighThreshold.load() != 0; }

}  // namespace zovizid::device
