// What a ZUD protocol hands to its device when something failed: the driver
// logs it by kind and keeps it as the device's error record.
#pragma once

#include <cstdint>
#include <string>

namespace zovizid::device {

struct ErrorReport {
    const char* file = "";  // the reporting source, e.g. "src/core/device/rsp1a/Rsp1aProtocol"
    const char* function = "";
    int32_t line = 0;
    std::string message;
    int32_t kind = 0;  // 0 error, 1 warning, 2 detail, 3 stored without a log line
    bool logOnly = false;
    int32_t level = 3;  // the log level when logOnly is set
};

// The record behind a gain-change event.
struct GainChange {
    uint32_t tuner = 0;
    uint32_t gRdB = 0;
    uint32_t lnaGRdB = 0;
    double currGain = 0.0;  // dB
};

}  // namespace zovizid::device
