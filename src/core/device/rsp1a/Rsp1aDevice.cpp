#include "core/device/rsp1a/Rsp1aDevice.h"

namespace zovizid::device {

Rsp1aDevice::Rsp1aDevice(const DeviceDeps& deps, uint8_t hwVersion) : CommonRspDevice(deps, hwVersion) {}

Rsp1aDevice::~Rsp1aDevice() = default;

}  // namespace zovizid::device

// One instance of the template for both models, compiled here.
template class zovizid::device::common::CommonRspDevice<zovizid::device::rsp1a::Protocol>;
