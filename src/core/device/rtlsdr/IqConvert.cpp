#include "core/device/rtlsdr/IqConvert.h"

#include <algorithm>

namespace zovizid::device::rtlsdr {

void convertIq(const uint8_t* bytes, size_t samples, int16_t* i, int16_t* q) {
    for (size_t k = 0; k < samples; ++k) {
        i[k] = static_cast<int16_t>((bytes[2 * k] << 8) - 32640);
        q[k] = static_cast<int16_t>((bytes[2 * k + 1] << 8) - 32640);
    }
}

ByteLevels measureBytes(const uint8_t* bytes, size_t count) {
    if (count == 0) return {};
    // |2x - 255| is largest at the smallest or the largest byte.
    uint8_t lo = 255;
    uint8_t hi = 0;
    size_t clipped = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t x = bytes[k];
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        clipped += static_cast<size_t>(static_cast<uint8_t>(x - 2) >= 252);  // 0, 1, 254, 255
    }
    ByteLevels out;
    out.peak = std::max(2 * hi - 255, 255 - 2 * lo);
    out.clipped = clipped;
    return out;
}

}  // namespace zovizid::device::rtlsdr
