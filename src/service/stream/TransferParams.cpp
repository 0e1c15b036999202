/*
 * Chooses the transfer sizes for each stream kind, and finds the packet boundary in bulk data by
 * testing which offset gives evenly spaced sample numbers.
 */
#include "service/stream/TransferParams.h"

#include <cstring>

namespace zovizid::service::stream {
namespace {

uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool stepsEvenly(const uint8_t* data, size_t first) {
    const uint32_t a = u32At(data + first), b = u32At(data + first + 1024), c = u32At(data + first + 2048);
    // Unsigned differences stay correct when the number wraps past 2^32.
    return b - a == c - b;
}

}  // namespace

TransferParams transferParams(uint32_t kind) {
    if (kind == 3) return {kind, 1, 0, 0, 0x30000, 4000};
    if (kind == 2) return {kind, 0, 128, 1024, 0x20000, 1000};
    return {kind, 0, 64, 3072, 0x30000, 1000};
}

size_t bulkAlignment(const uint8_t* data, size_t length) {
    constexpr size_t kPacket40 = 40 * 1024;
    // The later probe's last word ends at 40960 + 512 + 2048 + 4 = 43524 bytes; shorter data is
    // taken as aligned.
    if (!data || length < kPacket40 + 2 * 1024 + 512 + 4) return 0;
    if (stepsEvenly(data, kPacket40)) return 0;
    return stepsEvenly(data, kPacket40 + 512) ? 512 : 0;
}

}  // namespace zovizid::service::stream
