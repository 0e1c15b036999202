// Records of the USB model catalogue.
#pragma once

#include <cstdint>

namespace zovizid::device {

// One model the system can drive.
struct ModelInfo {
    uint16_t productId;  // USB product id; 0 in the RTL-SDR record, which stands for every known dongle
    uint8_t hwVersion;   // hardware-version code: selects the driver
    const char* name;
    uint32_t flag;  // 1 in every record
};

// A known RTL2832U dongle.
struct RtlDongle {
    uint16_t vendorId;
    uint16_t productId;
    const char* name;
};

}  // namespace zovizid::device
