/*
 * Keeps one process-wide active Airspy and one process-wide gain option, which are independent of
 * each other.
 */
#include "core/device/airspy/ActiveAirspy.h"

#include <atomic>

#include "core/device/airspy/AirspyDevice.h"
#include "core/device/common/ActiveDevice.h"

namespace zovizid::device {
namespace {

common::ActiveDevice<AirspyDevice, AirspyStatus> gActive;

std::atomic<int> gSensitivityGains{0};

}  // namespace

namespace airspy {

void setActiveAirspy(AirspyDevice* device) { gActive.set(device); }

// The device is passed so that one already replaced does not remove its successor.
void clearActiveAirspy(AirspyDevice* device) { gActive.clear(device); }

}  // namespace airspy

AirspyStatus activeAirspyStatus() { return gActive.status(); }

// Returns the previous setting, swapped in one atomic step.
int setAirspySensitivityGains(int on) { return gSensitivityGains.exchange(on); }

int airspySensitivityGains() { return gSensitivityGains.load(); }

}  // namespace zovizid::device
