/*
 * Supplies the fallback behaviour a driver inherits for operations it does not override:
 * notifications and setters do nothing, slave commands return zovizid_api_Fail, and the slave
 * queries answer false and 0.0. A driver with a slave side must override them to have any effect.
 */
#include "core/device/common/Device.h"

namespace zovizid::device {

void Device::close() {}

void Device::wakeStream() {}

void Device::setActiveTuner(int /*tuner*/) {}

void Device::setDuoSampleFreq(double /*hz*/) {}

zovizid_api_ErrT Device::initSlave() {
    return zovizid_api_Fail;
}

zovizid_api_ErrT Device::uninitSlave() {
    return zovizid_api_Fail;
}

zovizid_api_ErrT Device::updateSlave(int /*tuner*/, uint32_t /*reasonForUpdate*/,
                                     uint32_t /*reasonForUpdateExt1*/) {
    return zovizid_api_Fail;
}

void Device::slaveAttached() {}

void Device::slaveDetached(int /*gone*/) {}

void Device::closeSlave() {}

bool Device::isSlaveInitialised() {
    return false;
}

double Device::duoSampleFreq() {
    return 0.0;
}

}  // namespace zovizid::device
