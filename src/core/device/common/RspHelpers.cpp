#include "core/device/common/RspHelpers.h"

#include <cstdio>
#include <cstring>

#include "core/platform/Logger.h"

namespace zovizid::device::common {

zovizid_api_AgcT copyAgcParams(const zovizid_api_RxChannelParamsT& rx) {
    zovizid_api_AgcT agc;
    std::memcpy(&agc, &rx.ctrlParams.agc, sizeof agc);
    return agc;
}

void logByType(platform::Logger* logger, const ErrorReport& report) {
    if (logger == nullptr) return;
    if (report.logOnly) {
        logger->log(report.level, report.function, "%s", report.message.c_str());
        return;
    }
    switch (report.kind) {
        case 1:
            logger->log(2, report.function, "%s", report.message.c_str());
            return;
        case 2:
            logger->log(1, report.function, "%s", report.message.c_str());
            return;
        case 3:
            return;
        default:
            logger->log(3, report.function, "%s", report.message.c_str());
            return;
    }
}

std::string formatOutOfRange(const char* name, int32_t low, int32_t high, int32_t value) {
    char text[256];
    std::snprintf(text, sizeof text, "%s out of range (%d:%d) = %d", name, low, high, value);
    return text;
}

std::string formatTunerOutOfRange(int32_t tuner, const char* name, int32_t low, int32_t high, int32_t value) {
    char text[256];
    std::snprintf(text, sizeof text, "Tuner%d: %s out of range (%d:%d) = %d", tuner, name, low, high, value);
    return text;
}

}  // namespace zovizid::device::common
