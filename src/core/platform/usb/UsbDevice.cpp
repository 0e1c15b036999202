/*
 * Holds the defaults a USB back end inherits for operations it does not override. Most refuse with
 * kUsbErrorNotSupported or a null pointer, a few report plain success, and clearHalt does real
 * work through the back end's own controlTransfer.
 */
#include "core/platform/usb/UsbDevice.h"

#include <cstdio>

#include "core/platform/usb/UsbDeviceInfo.h"

namespace zovizid::platform {

std::string usbDevicePath(uint8_t bus, uint8_t address) {
    char path[64];
    // Both numbers are padded to three digits, as Linux names its device nodes: bus 1, address 12
    // gives /dev/bus/usb/001/012.
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(bus),
                  static_cast<unsigned>(address));
    return path;
}

int UsbDevice::clearHalt(uint8_t endpoint) {
    // CLEAR_FEATURE(ENDPOINT_HALT) addressed to the endpoint.
    return controlTransfer(0x02, 0x01, 0, endpoint, nullptr, 0, 1000);
}

int UsbDevice::getStringDescriptorAscii(uint8_t, uint8_t*, int) { return kUsbErrorNotSupported; }

// Reports configuration 1 without asking the device, so callers see a configured device.
int UsbDevice::getConfiguration(int* configuration) {
    if (configuration) *configuration = 1;
    return 0;
}

int UsbDevice::setConfiguration(int) { return kUsbErrorNotSupported; }
int UsbDevice::kernelDriverActive(int) { return kUsbErrorNotSupported; }
int UsbDevice::detachKernelDriver(int) { return kUsbErrorNotSupported; }
int UsbDevice::attachKernelDriver(int) { return kUsbErrorNotSupported; }
int UsbDevice::probeOpen() { return 0; }
uint8_t* UsbDevice::devMemAlloc(size_t) { return nullptr; }
void UsbDevice::devMemFree(uint8_t*, size_t) {}
std::unique_ptr<UsbTransfer> UsbDevice::allocTransfer(int) { return nullptr; }
int UsbDevice::submitTransfer(UsbTransfer&) { return kUsbErrorNotSupported; }
int UsbDevice::cancelTransfer(UsbTransfer&) { return kUsbErrorNotSupported; }

int UsbDevice::bulkTransfer(uint8_t, uint8_t*, int, int* transferred, unsigned) {
    // Zeroed so that a caller who reads the count despite the error finds no stale value.
    if (transferred) *transferred = 0;
    return kUsbErrorNotSupported;
}

}  // namespace zovizid::platform
