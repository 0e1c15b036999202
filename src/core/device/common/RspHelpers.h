// Small helpers every ZUD driver shares: the AGC block of a tuner record,
// logging a protocol's report by its kind, and the range messages.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/common/rsp/ErrorReport.h"
#include "core/dsp/StreamProcessor.h"
#include "zovizid_api.h"

namespace zovizid::platform {
class Logger;
}

namespace zovizid::device::common {

zovizid_api_AgcT copyAgcParams(const zovizid_api_RxChannelParamsT& rx);
// The stream callback's name for the same copy.
inline zovizid_api_AgcT copyCallbackInfo(const zovizid_api_RxChannelParamsT& rx) {
    return copyAgcParams(rx);
}

// The caller may write the ADS-B mode at any time, the stream reads it
// live: a mode the down-conversion has no filters for (0 to 3 it has) keeps
// the one in use.
inline uint32_t knownAdsbMode(int32_t mode, uint32_t inUse) {
    return mode >= 0 && mode <= 3 ? static_cast<uint32_t>(mode) : inUse;
}

// The stream processor's settings from a tuner record: bandwidth, IF type,
// LNA state, DC and IQ correction, decimation, AGC mode, and the record's
// ADS-B mode when it is one the stream knows (else adsbInUse stays).
dsp::StreamSettings streamSettingsOf(const zovizid_api_RxChannelParamsT& rx, uint32_t adsbInUse);

// Errors at level 3, warnings at 2, details at 1, stored-only reports not at
// all; logOnly reports at their own level. Tagged with the report's function.
void logByType(platform::Logger* logger, const ErrorReport& report);

std::string formatOutOfRange(const char* name, int32_t low, int32_t high, int32_t value);
std::string formatTunerOutOfRange(int32_t tuner, const char* name, int32_t low, int32_t high, int32_t value);

}  // namespace zovizid::device::common
