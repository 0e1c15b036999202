/*
 * Turns dB rows into display bytes and RDS groups into short text, working only on the caller's
 * buffers and keeping no state between calls.
 */
#include "sdrdsp/rx/ReportText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sdrdsp_rx {

void dbToBytes(const float* values, int n, std::uint8_t* out, float floorDb, float rangeDb) {
    if (values == nullptr || out == nullptr || n <= 0) {
        return;
    }
    // With a floor of -100 and a range of 51 dB the scale is 5, so -80 dB becomes 100.
    const float scale = rangeDb > 0.0f ? 255.0f / rangeDb : 255.0f;
    for (int k = 0; k < n; ++k) {
        const float d = (values[k] - floorDb) * scale;
        // Negated so that NaN lands here too and never reaches the integer cast.
        if (!(d > 0.0f)) {
            out[k] = 0;
        } else if (d > 254.5f) {
            out[k] = 255;
        } else {
            out[k] = static_cast<std::uint8_t>(std::floor(d + 0.5f));
        }
    }
}

int formatRdsGroup(const RdsGroup& group, char* out, int size) {
    char text[64];
    int length = 0;
    for (int b = 0; b < 4; ++b) {
        const char* prefix = b == 0 ? "" : " ";
        const int e = group.errors[b];
        const char* format = e < 0 ? "%s----" : (e == 0 ? "%s%04X" : "%s%04x");
        length += std::snprintf(text + length, sizeof(text) - static_cast<std::size_t>(length), format, prefix,
                                static_cast<unsigned>(group.blocks[b]));
    }
    if (group.errors[1] >= 0) {
        // The top four bits are the group number and bit 11 the version: 0x2800 gives "2B".
        const unsigned b = group.blocks[1];
        length += std::snprintf(text + length, sizeof(text) - static_cast<std::size_t>(length), "  %u%c", b >> 12,
                                (b & 0x800u) != 0 ? 'B' : 'A');
    }
    // size must be at least 1, to leave room for the terminator.
    const int copied = std::min(length, size - 1);
    std::memcpy(out, text, static_cast<std::size_t>(copied));
    out[copied] = '\0';
    return copied;
}

}  // namespace sdrdsp_rx
