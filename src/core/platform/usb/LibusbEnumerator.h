#pragma once

#include <memory>

#include "core/platform/usb/UsbEnumerator.h"

namespace zovizid::platform {

// A back end over a new libusb-1.0 context; null when libusb cannot start.
std::unique_ptr<UsbEnumerator> makeLibusbEnumerator();

}  // namespace zovizid::platform
