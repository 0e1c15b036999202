/*
 * Turns a service configuration into the enumerator's dependencies, filling in the default
 * firmware directory and set; the USB back end and logger are passed as plain pointers and must
 * outlive the enumerator.
 */
#include "service/ServiceConfig.h"

#include "service/FirmwareSet.h"

namespace zovizid::service {

Enumerator::Deps enumeratorDeps(const ServiceConfig& config, platform::Logger* logger, std::string* warning) {
    Enumerator::Deps deps;
    deps.usb = config.usb;
    deps.logger = logger;
    deps.sleep = config.sleep;
    deps.firmwareDir = config.firmwareDir.empty() ? kDefaultFirmwareDir : config.firmwareDir;
    deps.firmwareSet = chooseFirmwareSet(config.firmwareSet.c_str(), kDefaultFirmwareSet, warning);
    deps.ownFirmwareDir = config.ownFirmwareDir;
    return deps;
}

}  // namespace zovizid::service
