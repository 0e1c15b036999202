// What the server reads and sets of an RTL-SDR, Airspy or Airspy HF+ beyond
// the Device interface, asked of one driver: its status record, and the
// options it takes at its next update. Each belongs to the driver it is
// asked of, so two receivers of one kind never answer for each other.
//
// Any thread, while the driver exists. None of these waits for a device
// operation: a busy driver answers from the status it last described.
#pragma once

#include "core/device/airspy/AirspyStatus.h"
#include "core/device/airspyhf/AirspyHfStatus.h"
#include "core/device/common/Device.h"
#include "core/device/rtlsdr/RtlSdrStatus.h"

namespace zovizid::device {

// The driver's status when it drives that model; the record that stands for
// no receiver otherwise.
RtlSdrStatus rtlSdrStatusOf(Device& driver);
AirspyStatus airspyStatusOf(Device& driver);
AirspyHfStatus airspyHfStatusOf(Device& driver);

// The options of the three models, as the server keeps them per receiver.
struct ModelOptions {
    int rtlDirectSampling = -1;      // 0 off, 1 I input, 2 Q input, else automatic
    int airspySensitivityGains = 0;  // non-zero: the sensitivity gain tables
    bool hfPreamp = false;
    bool hfAgcHighThreshold = false;
};

// Hands the driver the options of its model; false (nothing changed) when it
// drives none of the three.
bool applyModelOptions(Device& driver, const ModelOptions& options);

}  // namespace zovizid::device
