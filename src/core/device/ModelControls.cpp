/*
 * Reaches the model-specific side of a driver held as a plain Device by testing its actual type
 * with dynamic_cast. The status readers answer with a default-constructed record when the type
 * does not match, so callers need no check beforehand. The options go to the first matching
 * driver, and fields meant for other models are ignored.
 */
#include "core/device/ModelControls.h"

#include "core/device/airspy/AirspyDevice.h"
#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"

namespace zovizid::device {

RtlSdrStatus rtlSdrStatusOf(Device& driver) {
    auto* rtl = dynamic_cast<RtlSdrDevice*>(&driver);
    return rtl != nullptr ? rtl->statusSnapshot() : RtlSdrStatus{};
}

AirspyStatus airspyStatusOf(Device& driver) {
    auto* airspy = dynamic_cast<AirspyDevice*>(&driver);
    return airspy != nullptr ? airspy->statusSnapshot() : AirspyStatus{};
}

AirspyHfStatus airspyHfStatusOf(Device& driver) {
    auto* hf = dynamic_cast<AirspyHfDevice*>(&driver);
    return hf != nullptr ? hf->statusSnapshot() : AirspyHfStatus{};
}

bool applyModelOptions(Device& driver, const ModelOptions& options) {
    // A true result means the options were handed over, not that the receiver has taken them yet.
    if (auto* rtl = dynamic_cast<RtlSdrDevice*>(&driver)) {
        rtl->setDirectSamplingOption(options.rtlDirectSampling);
        return true;
    }
    if (auto* airspy = dynamic_cast<AirspyDevice*>(&driver)) {
        airspy->setSensitivityGainsOption(options.airspySensitivityGains);
        return true;
    }
    if (auto* hf = dynamic_cast<AirspyHfDevice*>(&driver)) {
        hf->setPreampOption(options.hfPreamp ? 1 : 0);
        hf->setAgcHighThresholdOption(options.hfAgcHighThreshold ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace zovizid::device
