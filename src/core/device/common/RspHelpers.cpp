/*
 * Converts a tuner parameter record into the settings the stream code uses, and error reports into
 * log lines and range texts. Nothing is kept between calls, so a converted result is a snapshot
 * that later writes to the record do not change.
 */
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

dsp::StreamSettings streamSettingsOf(const zovizid_api_RxChannelParamsT& rx, uint32_t adsbInUse) {
    dsp::StreamSettings s;
    // Bandwidth and IF type are taken over by number without scaling, so their enum constants must
    // themselves be kHz values.
    s.bandwidthKHz = static_cast<uint32_t>(rx.tunerParams.bwType);
    s.ifKHz = static_cast<uint32_t>(rx.tunerParams.ifType);
    s.lnaState = rx.tunerParams.gain.LNAstate;
    s.dcEnable = rx.ctrlParams.dcOffset.DCenable != 0;
    s.iqEnable = rx.ctrlParams.dcOffset.IQenable != 0;
    s.decimationEnable = rx.ctrlParams.decimation.enable != 0;
    s.decimationFactor = rx.ctrlParams.decimation.decimationFactor;
    s.decimationWideBand = rx.ctrlParams.decimation.wideBandSignal;
    s.agcMode = static_cast<uint32_t>(rx.ctrlParams.agc.enable);
    // Filtered against the mode in use: a record holding 5 while adsbInUse is 2 yields 2.
    s.adsbMode = knownAdsbMode(rx.ctrlParams.adsbMode, adsbInUse);
    return s;
}

void logByType(platform::Logger* logger, const ErrorReport& report) {
    if (logger == nullptr) return;
    // Tested before the kind, so a logOnly report of kind 3 is still logged, at its own level.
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
        // Kind 0 and any unknown kind are logged as errors.
        default:
            logger->log(3, report.function, "%s", report.message.c_str());
            return;
    }
}

std::string formatOutOfRange(const char* name, int32_t low, int32_t high, int32_t value) {
    char text[256];
    // snprintf cuts a text longer than 255 characters and still terminates it.
    std::snprintf(text, sizeof text, "%s out of range (%d:%d) = %d", name, low, high, value);
    return text;
}

std::string formatTunerOutOfRange(int32_t tuner, const char* name, int32_t low, int32_t high, int32_t value) {
    char text[256];
    std::snprintf(text, sizeof text, "Tuner%d: %s out of range (%d:%d) = %d", tuner, name, low, high, value);
    return text;
}

}  // namespace zovizid::device::common
