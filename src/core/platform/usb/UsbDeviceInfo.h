#pragma once

#include <cstdint>
#include <string>

namespace zovizid::platform {

// One USB device as a listing saw it. The first ten bytes (ids, bus, port,
// address, serial index) are copied verbatim into the enumerator's records,
// so their order and packing are part of the layout.
struct UsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t deviceVersion = 0;  // bcdDevice; a ZUD bridge in its boot loader reports 0x0200
    uint8_t bus = 0;
    uint8_t port = 0;
    uint8_t address = 0;
    uint8_t serialIndex = 0;     // iSerialNumber, 0 when the device has no serial string
    std::string serial;          // empty unless read by the listing
    std::string path;            // "/dev/bus/usb/BBB/AAA"
    uint64_t busAddress = 0;     // bus << 8 | address: what open() looks for
};

// bus << 8 | address, the key open() matches.
inline uint64_t makeBusAddress(uint8_t bus, uint8_t address) {
    return (static_cast<uint64_t>(bus) << 8) | address;
}

// "/dev/bus/usb/%03u/%03u" of bus and address.
std::string usbDevicePath(uint8_t bus, uint8_t address);

}  // namespace zovizid::platform
