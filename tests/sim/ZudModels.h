#pragma once

#include <cstdint>

namespace vs_sim {

// One emulated ZUD model as the host sees it on USB. Later models (RSP1B,
// RSP2, RSPduo, RSPdx) are added as rows; behaviour differences hang off the
// flags rather than off the product id.
struct ZudModel {
    const char* name;
    uint16_t productId;
    uint16_t firmwareVersion;  // bcdDevice once the firmware runs
    uint32_t firmwareSize;     // the image size the boot loader expects, bytes
};

constexpr uint16_t kZudVendorId = 0x1DF7;
constexpr uint16_t kBootLoaderVersion = 0x0200;

// Null for an unknown name.
const ZudModel* findZudModel(const char* name);
const ZudModel* zudModelForProduct(uint16_t productId);

}  // namespace vs_sim
