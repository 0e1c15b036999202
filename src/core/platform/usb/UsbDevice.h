#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/platform/usb/UsbTransfer.h"

namespace zovizid::platform {

// One opened USB device. Results follow libusb: 0 or a byte count, negative
// libusb errors; -12 (not supported) from an operation a device does not offer.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, uint16_t length, unsigned timeoutMs) = 0;
    virtual int claimInterface(int interface) = 0;
    virtual int releaseInterface(int interface) = 0;
    virtual int setInterfaceAltSetting(int interface, int altSetting) = 0;
    // Default: the standard CLEAR_FEATURE(ENDPOINT_HALT) request.
    virtual int clearHalt(uint8_t endpoint);
    virtual int getStringDescriptorAscii(uint8_t index, uint8_t* buffer, int length);
    // Default: configuration 1.
    virtual int getConfiguration(int* configuration);
    virtual int setConfiguration(int configuration);
    virtual int kernelDriverActive(int interface);
    virtual int detachKernelDriver(int interface);
    virtual int attachKernelDriver(int interface);
    // 0 while the device is still on the bus, -4 once it has gone.
    virtual int probeOpen();
    // Memory the transfers can DMA into; null when the system offers none.
    virtual uint8_t* devMemAlloc(size_t length);
    virtual void devMemFree(uint8_t* buffer, size_t length);
    virtual std::unique_ptr<UsbTransfer> allocTransfer(int isoPackets);
    virtual int submitTransfer(UsbTransfer& transfer);
    virtual int cancelTransfer(UsbTransfer& transfer);
    // The count moved is stored through `transferred` also on failure.
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                             unsigned timeoutMs);
};

}  // namespace zovizid::platform
