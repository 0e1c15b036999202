// The USB model catalogue: which USB devices the system can drive, and the
// hardware-version code that selects each one's driver. Constant tables only,
// so every function may be called from any thread.
#pragma once

#include <cstdint>

#include "core/device/common/ModelInfo.h"

namespace zovizid::device {

constexpr uint16_t kZovizidVendorId = 0x1DF7;
constexpr uint16_t kAirspyVendorId = 0x1D50;
constexpr uint16_t kAirspyProductId = 0x60A1;
constexpr uint16_t kAirspyHfVendorId = 0x03EB;
constexpr uint16_t kAirspyHfProductId = 0x800C;

// The record whose code equals the low 8 bits of code; null for unknown codes.
const ModelInfo* modelForHwVersion(int code);

// The model of a USB vendor:product pair, or null.
const ModelInfo* identifyUsbDevice(uint16_t vendorId, uint16_t productId);

// Display name of a dongle or Airspy pair; null for any other pair (ZOVizid
// models included: their names come from the model record).
const char* usbDeviceName(uint16_t vendorId, uint16_t productId);

// Vendors other than ZOVizid whose devices the enumerator looks at.
const uint16_t* watchedVendorIds(int* count);

// The ZOVizid record with that product id, or null.
const ModelInfo* modelForProductId(uint16_t productId);

// The seven ZOVizid records.
const ModelInfo* zovizidModels(int* count);

// The known RTL2832U dongles, in table order.
const RtlDongle* rtlDongles(int* count);

}  // namespace zovizid::device
