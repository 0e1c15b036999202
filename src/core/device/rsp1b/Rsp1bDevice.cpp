/*
 * Passes the hardware version to the shared driver template and instantiates that template for the
 * RSP1B protocol here.
 */
#include "core/device/rsp1b/Rsp1bDevice.h"

namespace zovizid::device {

Rsp1bDevice::Rsp1bDevice(const DeviceDeps& deps) : CommonRspDevice(deps, kHwVersion) {}

Rsp1bDevice::~Rsp1bDevice() = default;

}  // namespace zovizid::device

template class zovizid::device::common::CommonRspDevice<zovizid::device::rsp1b::Protocol>;
