// The drivers of the selected receivers, reached by the receiver's serial:
// what an RTL-SDR, Airspy or Airspy HF+ reports of itself, and the options
// the server hands it. Each answer is that receiver's own, however many of
// its kind are plugged in.
#pragma once

#include <functional>
#include <string>

#include "core/device/ModelControls.h"

namespace sarv {

class ReceiverDrivers {
public:
    virtual ~ReceiverDrivers() = default;

    // Runs use on the driver of the selected receiver with this serial (case
    // ignored) while the driver cannot go; false when there is none. Any
    // thread; use must not wait for a device operation.
    virtual bool withDriver(const std::string& serial,
                            const std::function<void(zovizid::device::Device&)>& use) = 0;

    // The driver's status when the receiver is selected and of that model;
    // the record that stands for no receiver otherwise.
    zovizid::device::RtlSdrStatus rtlSdrStatus(const std::string& serial);
    zovizid::device::AirspyStatus airspyStatus(const std::string& serial);
    zovizid::device::AirspyHfStatus airspyHfStatus(const std::string& serial);
    // Hands the driver the options of its model; false when the receiver is
    // not selected or of none of the three models.
    bool setModelOptions(const std::string& serial, const zovizid::device::ModelOptions& options);
};

}  // namespace sarv
