/*
 * Builds the status queries and the option setter on the virtual withDriver, which finds a driver
 * by serial and runs a lambda on it. The lambdas write into locals by reference, so withDriver
 * must run them before it returns.
 */
#include "server/receivers/ReceiverDrivers.h"

namespace sarv {

zovizid::device::RtlSdrStatus ReceiverDrivers::rtlSdrStatus(const std::string& serial) {
    // Stays as constructed when no driver is found, since the lambda then does not run.
    zovizid::device::RtlSdrStatus status;
    withDriver(serial, [&](zovizid::device::Device& d) { status = zovizid::device::rtlSdrStatusOf(d); });
    return status;
}

zovizid::device::AirspyStatus ReceiverDrivers::airspyStatus(const std::string& serial) {
    zovizid::device::AirspyStatus status;
    withDriver(serial, [&](zovizid::device::Device& d) { status = zovizid::device::airspyStatusOf(d); });
    return status;
}

zovizid::device::AirspyHfStatus ReceiverDrivers::airspyHfStatus(const std::string& serial) {
    zovizid::device::AirspyHfStatus status;
    withDriver(serial, [&](zovizid::device::Device& d) { status = zovizid::device::airspyHfStatusOf(d); });
    return status;
}

bool ReceiverDrivers::setModelOptions(const std::string& serial,
                                      const zovizid::device::ModelOptions& options) {
    bool taken = false;
    withDriver(serial,
               [&](zovizid::device::Device& d) { taken = zovizid::device::applyModelOptions(d, options); });
    return taken;
}

}  // namespace sarv
