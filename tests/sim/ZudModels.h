#pragma once

#include <cstdint>

namespace vs_sim {

// Where a model's bias-T switch sits on the bridge's GPIO expander: the
// request that writes it, the port (high byte of wValue) and the bit, which
// is active low (clear = antenna powered). A zero request: no bias-T.
struct BiasTSwitch {
    uint8_t request;
    uint8_t port;
    uint8_t bit;
};

// One emulated ZUD model as the host sees it on USB. Later models (RSPduo,
// RSPdx) are added as rows; behaviour differences hang off the fields rather
// than off the product id.
struct ZudModel {
    const char* name;
    uint16_t productId;
    uint16_t firmwareVersion;  // bcdDevice once the firmware runs
    uint32_t firmwareSize;     // the image size the boot loader expects, bytes
    BiasTSwitch biasT;
    // Tuners behind the bridge: 2 for the RSPduo, whose dual GPIO (requests
    // 0x4A and 0x4B) selects the tuner that register 0x09 words reach.
    uint8_t tuners;
};

constexpr uint16_t kZudVendorId = 0x1DF7;
constexpr uint16_t kBootLoaderVersion = 0x0200;

// Null for an unknown name.
const ZudModel* findZudModel(const char* name);
const ZudModel* zudModelForProduct(uint16_t productId);

}  // namespace vs_sim
