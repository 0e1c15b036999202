#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/Logger.h"
#include "core/platform/usb/UsbDevice.h"

namespace zovizid::service {

// Requests of the ZUD bridge's boot loader (all on endpoint 0, 1000 ms each).
constexpr uint8_t kBootRamWrite = 0x44;     // wValue = offset, data = chunk
constexpr uint8_t kBootCpuHold = 0x41;      // wValue 0x8008
constexpr uint8_t kBootCpuRestart = 0x40;   // wValue = RAM select
constexpr uint8_t kBridgeEepromRead = 0x46; // wValue = address
constexpr size_t kFirmwareChunkBytes = 4096;

// 0 when the transfer moved exactly `length` bytes, else 1 (logged).
int usbCtrlTransfer(platform::UsbDevice& device, uint8_t requestType, uint8_t request, uint16_t value,
                    uint16_t index, uint8_t* data, uint16_t length, platform::Logger* logger);
int uploadFirmware(platform::UsbDevice& device, const uint8_t* image, size_t size, platform::Logger* logger);
int writeFirmwareChunks(platform::UsbDevice& device, const uint8_t* image, size_t size);
int resetBridgeCpu(platform::UsbDevice& device, uint8_t ramSelect, platform::Logger* logger);
int eepromRead(platform::UsbDevice& device, uint16_t address, uint8_t* buffer, uint16_t length,
               platform::Logger* logger);

}  // namespace zovizid::service
