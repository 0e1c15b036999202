/*
 * Appends integers to a packet byte by byte, independent of the host's byte order, and converts
 * levels to header units.
 */
#include "codec/PacketBytes.h"

#include <cmath>

namespace iqpush {

void appendVarint(PacketBuffer& out, uint64_t v) {
    while (v >= 0x80) {
        // The cast keeps the low seven bits plus the continuation bit: 300 becomes 0xAC, 0x02.
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void appendLe16(PacketBuffer& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void appendLe32(PacketBuffer& out, uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
}

void appendLe64(PacketBuffer& out, uint64_t v) {
    for (int b = 0; b < 8; ++b) {
        out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
}

int16_t levelToCentiDb(float levelDb) {
    if (std::isnan(levelDb) || levelDb <= -998.0f) {
        return -32768;
    }
    const double centi = static_cast<double>(levelDb) * 100.0;
    // Clamping stops at -32767 because -32768 means unknown: -400 dB gives -32767.
    if (centi < -32767.0) {
        return -32767;
    }
    if (centi > 32767.0) {
        return 32767;
    }
    return static_cast<int16_t>(std::round(centi));
}

}  // namespace iqpush
