// The control half of a ZUD driver's device I/O: turns a protocol's request
// records into control transfers (or the alternate-setting call) on the USB
// device.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/Io.h"

namespace zovizid::platform {
class Logger;
class UsbDevice;
}  // namespace zovizid::platform

namespace zovizid::device::common {

class UsbControlIo : public rsp::Io {
public:
    static constexpr unsigned kControlTimeoutMs = 1000;

    UsbControlIo(platform::UsbDevice* usbDevice, platform::Logger* log) : usb(usbDevice), logger(log) {}

    // 0 on success; 1 after logging the USB error, also for a transfer that
    // moved fewer bytes than asked.
    int32_t control(rsp::ControlRequest& request) override;

    platform::UsbDevice* usb;
    platform::Logger* logger;
};

}  // namespace zovizid::device::common
