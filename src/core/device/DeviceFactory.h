// Builds the driver of an opened receiver from its hardware-version code.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device/common/Device.h"
#include "core/device/common/DeviceDeps.h"
#include "zovizid_api.h"

namespace zovizid::device {

// The new driver, or null when this build has none for the code. Then
// result (when given) is zovizid_api_HwVerError and the deps' error record
// says why; on success it is zovizid_api_Success. No I/O, no logging.
std::unique_ptr<Device> createDevice(uint8_t hwVersion, const DeviceDeps& deps,
                                     zovizid_api_ErrT* result = nullptr);

}  // namespace zovizid::device
