// What the driver knows of each tuner type, as one table.
#pragma once

#include "core/device/rtlsdr/TunerOps.h"

namespace zovizid::device::rtlsdr {

struct TunerInfo {
    TunerType type;
    const char* name;            // "unknown tuner" for TunerType::Unknown
    double minHz, maxHz;         // the tuner's range; 0 and 0 when unknown
    double directSamplingBelowHz;  // automatic mode samples directly below this RF
};

const TunerInfo& tunerInfo(TunerType type);

}  // namespace zovizid::device::rtlsdr
