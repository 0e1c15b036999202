// The serial number of a listed receiver as text.
#pragma once

#include <string>

#include "zovizid_api.h"

namespace zovizid {

// The serial of a device record, up to its first NUL and never past the field.
std::string serialOf(const zovizid_api_DeviceT& device);

}  // namespace zovizid
