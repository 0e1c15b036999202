#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform/usb/UsbDevice.h"
#include "core/platform/usb/UsbDeviceInfo.h"

namespace zovizid::platform {

struct UsbBackendVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t micro = 0;
    uint32_t apiVersion = 0;
    bool hasHotplug = false;
    bool canDetachKernelDriver = false;
};

// The USB back end: lists devices, opens them and runs the event loop in
// which asynchronous transfers complete. Every UsbDevice and UsbTransfer made
// through it must be destroyed before it.
class UsbEnumerator {
public:
    virtual ~UsbEnumerator() = default;

    // Never fails: unreadable devices are left out, a failed listing is empty.
    virtual std::vector<UsbDeviceInfo> listDevices(uint16_t vendorId, bool readSerial) = 0;
    // Null on failure with the libusb code in *error; -4 when the device has gone.
    virtual std::unique_ptr<UsbDevice> open(const UsbDeviceInfo& info, int* error) = 0;
    virtual std::unique_ptr<UsbDevice> wrapFd(intptr_t systemDevice, int* error) = 0;
    virtual int reserved() { return 0; }
    virtual UsbBackendVersion versionInfo() { return {}; }
    // Runs completions for up to `ms`; -12 when the back end has no event loop.
    virtual int handleEvents(unsigned ms) {
        (void)ms;
        return -12;
    }
    // Wakes a thread blocked in handleEvents; callable from any thread.
    virtual void interruptEvents() {}
};

}  // namespace zovizid::platform
