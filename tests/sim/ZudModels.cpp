#include "sim/ZudModels.h"

#include <cstring>

namespace vs_sim {
namespace {

constexpr ZudModel kModels[] = {
    {"RSP1", 0x2500, 0x0100, 6008},
    {"RSP1A", 0x3000, 0x0100, 6083},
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
