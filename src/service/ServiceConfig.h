#pragma once

#include <functional>
#include <string>

#include "core/platform/LogSink.h"
#include "core/platform/Logger.h"
#include "core/platform/usb/UsbEnumerator.h"
#include "service/Enumerator.h"

namespace zovizid::service {

// What the embedding server fills to build the receiver service.
struct ServiceConfig {
    platform::LogSink* logSink = nullptr;       // not owned; null: no log
    platform::UsbEnumerator* usb = nullptr;     // not owned; null: no receivers
    std::string firmwareDir;                    // empty: the installed firmware directory
    std::function<void(int milliseconds)> sleep;  // empty: platform::sleepMs
    bool runThreads = true;
    std::string firmwareSet;                    // requested set name; empty or invalid: "own"
    std::string ownFirmwareDir;                 // serves the set "own" when not empty
    // Every stream tracks its DC offset in blocks of up to 256 samples, one
    // estimate update per block, instead of sample by sample.
    bool blockDcTracking = false;
};

constexpr const char* kDefaultFirmwareDir = "/usr/share/zovizid_api/firmware";
constexpr const char* kDefaultFirmwareSet = "own";

// The enumerator's part of a configuration: the firmware directory with its
// default, the validated set name (the reason for refusing a requested name
// in *warning) and the hooks. reportError is the caller's to set.
Enumerator::Deps enumeratorDeps(const ServiceConfig& config, platform::Logger* logger, std::string* warning);

}  // namespace zovizid::service
