#include "sim/ZudModels.h"

#include <cstring>

namespace vs_sim {
namespace {

constexpr ZudModel kModels[] = {
    // The RSP1 has its own image and no bias-T; the others take the common image.
    {"RSP1", 0x2500, 0x0100, 6008, {0, 0, 0}, 1},
    {"RSP1A", 0x3000, 0x0100, 6083, {0x49, 0x13, 0x10}, 1},
    {"RSP1B", 0x3050, 0x0100, 6083, {0x49, 0x12, 0x02}, 1},
    {"RSP2", 0x3010, 0x0100, 6083, {0x49, 0x13, 0x01}, 1},
    {"RSPdx", 0x3030, 0x0100, 6083, {0x49, 0x12, 0x02}, 1},
    {"VIDodE2", 0x3060, 0x0100, 6083, {0x49, 0x12, 0x02}, 1},
    // The RSPduo's own image; its bias-T (tuner 2) is on the second dual expander.
    {"RSPduo", 0x3020, 0x0100, 6115, {0x4B, 0x12, 0x02}, 2},
};

}  // namespace

const ZudModel* findZudModel(const char* name) {
    if (!name) return nullptr;
    for (const ZudModel& m : kModels)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

const ZudModel* zudModelForProduct(uint16_t productId) {
    for (const ZudModel& m : kModels)
        if (m.productId == productId) return &m;
    return nullptr;
}

}  // namespace vs_sim
