#pragma once

#include <cstdint>
#include <vector>

namespace zovizid::platform {

// libusb's transfer types and completion statuses, kept numerically identical
// so the back end can copy them straight through.
enum UsbTransferType : uint8_t { kUsbTransferIso = 1, kUsbTransferBulk = 2 };

enum UsbTransferStatus : int32_t {
    kUsbTransferCompleted = 0,
    kUsbTransferError = 1,
    kUsbTransferTimedOut = 2,
    kUsbTransferCancelled = 3,
    kUsbTransferStall = 4,
    kUsbTransferNoDevice = 5,
    kUsbTransferOverflow = 6,
};

// libusb's error codes as the USB layer returns them.
enum UsbError : int {
    kUsbErrorIo = -1,
    kUsbErrorInvalidParam = -2,
    kUsbErrorAccess = -3,
    kUsbErrorNoDevice = -4,
    kUsbErrorNotFound = -5,
    kUsbErrorBusy = -6,
    kUsbErrorTimeout = -7,
    kUsbErrorOverflow = -8,
    kUsbErrorPipe = -9,
    kUsbErrorNotSupported = -12,
};

struct UsbIsoPacket {
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};

// One asynchronous transfer. The caller fills the request fields before each
// submission; the back end fills status, actualLength and isoPackets before
// it calls `callback` on the thread that handles events.
class UsbTransfer {
public:
    using Callback = void (*)(UsbTransfer*);

    virtual ~UsbTransfer() = default;

    uint8_t type = kUsbTransferBulk;
    uint8_t endpoint = 0x81;
    uint32_t timeout = 0;         // ms, 0 for none
    uint8_t* buffer = nullptr;    // not owned
    int32_t length = 0;
    int32_t isoPacketLength = 0;
    Callback callback = nullptr;
    void* context = nullptr;      // the caller's; the back end never touches it
    int32_t status = 0;
    int32_t actualLength = 0;
    std::vector<UsbIsoPacket> isoPackets;  // sized once by allocTransfer
};

}  // namespace zovizid::platform
