/*
 * Builds the RSP2 driver by instantiating the shared driver template over the RSP2 protocol.
 */
#include "core/device/rsp2/Rsp2Device.h"

namespace zovizid::device {

Rsp2Device::Rsp2Device(const DeviceDeps& deps) : CommonRspDevice(deps, kHwVersion) {}

Rsp2Device::~Rsp2Device() = default;

}  // namespace zovizid::device

template class zovizid::device::common::CommonRspDevice<zovizid::device::rsp2::Protocol>;
