/*
 * Talks to a receiver's bridge through USB control transfers: it writes a firmware image into RAM,
 * restarts the CPU and reads the EEPROM. uploadFirmware, resetBridgeCpu and eepromRead go through
 * usbCtrlTransfer, which reduces the outcome to 0 or 1 and logs failures. An image has to be
 * written in full before resetBridgeCpu is called.
 */
#include "service/FirmwareUpload.h"

#include <algorithm>

namespace zovizid::service {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr int kDetail = 1, kWarning = 2, kError = 3;

}  // namespace

int usbCtrlTransfer(platform::UsbDevice& device, uint8_t requestType, uint8_t req, uint16_t value,
                    uint16_t index, uint8_t* data, uint16_t length, platform::Logger* logger) {
    const int r = device.controlTransfer(requestType, req, value, index, data, length, kControlTimeoutMs);
    // A short transfer fails just like a negative libusb code. For a request without data, length
    // is 0 and so success is r == 0.
    if (r == length) return 0;
    if (logger) logger->log(kError, "usbCtrlTransfer", "libusb_control_transfer() %d", r);
    return 1;
}

int uploadFirmware(platform::UsbDevice& device, const uint8_t* image, size_t size, platform::Logger* logger) {
    if (logger) logger->log(kDetail, "uploadFirmware", "FW image size = %d", static_cast<int>(size));
    // wValue carries the offset in 16 bits; the loader never passes a larger image.
    size_t offset = 0;
    // An image of 6144 bytes goes out as 4096 bytes at offset 0 and 2048 at offset 4096. The body
    // runs at least once, so a size of 0 still sends one request without data.
    do {
        const size_t n = std::min(size - offset, kFirmwareChunkBytes);
        uint8_t* chunk = const_cast<uint8_t*>(image + offset);  // host-to-device: only read
        if (usbCtrlTransfer(device, 0x40, kBootRamWrite, static_cast<uint16_t>(offset), 0, chunk,
                            static_cast<uint16_t>(n), logger) != 0) {
            if (logger)
                logger->log(kError, "uploadFirmware", "Transfer failed (offset = %d, size = %d)",
                            static_cast<int>(offset), static_cast<int>(n));
            return 1;
        }
        offset += n;
    } while (offset < size);
    return 0;
}

// Sends the same chunks as uploadFirmware but logs nothing. It stops at the first short or failed
// chunk, leaving the earlier ones written.
int writeFirmwareChunks(platform::UsbDevice& device, const uint8_t* image, size_t size) {
    size_t offset = 0;
    do {
        const size_t n = std::min(size - offset, kFirmwareChunkBytes);
        uint8_t* chunk = const_cast<uint8_t*>(image + offset);
        const int r = device.controlTransfer(0x40, kBootRamWrite, static_cast<uint16_t>(offset), 0, chunk,
                                             static_cast<uint16_t>(n), kControlTimeoutMs);
        if (r != static_cast<int>(n)) return 1;
        offset += n;
    } while (offset < size);
    return 0;
}

// If the hold request fails, the restart is not sent and the result is 1. A failed restart only
// causes a warning, so 0 does not prove that the bridge came back.
int resetBridgeCpu(platform::UsbDevice& device, uint8_t ramSelect, platform::Logger* logger) {
    if (usbCtrlTransfer(device, 0x40, kBootCpuHold, 0x8008, 0, nullptr, 0, logger) != 0) {
        if (logger) logger->log(kError, "resetBridgeCpu", "transfer failed");
        return 1;
    }
    if (logger) logger->log(kDetail, "resetBridgeCpu", "RamSel = %d", ramSelect);
    // The bridge restarts at once and leaves the bus, so this answer is often an error.
    if (usbCtrlTransfer(device, 0x40, kBootCpuRestart, ramSelect, 0, nullptr, 0, logger) != 0 && logger)
        logger->log(kWarning, "resetBridgeCpu", "Ignoring as side effect of this function");
    return 0;
}

int eepromRead(platform::UsbDevice& device, uint16_t address, uint8_t* buffer, uint16_t length,
               platform::Logger* logger) {
    // 0xC0 is a vendor request from device to host, where 0x40 sends to the device. The buffer
    // needs room for length bytes.
    if (usbCtrlTransfer(device, 0xC0, kBridgeEepromRead, address, 0, buffer, length, logger) == 0) return 0;
    if (logger) logger->log(kError, "eepromRead", "Transfer failed");
    return 1;
}

}  // namespace zovizid::service
