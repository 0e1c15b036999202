#include "core/device/rtlsdr/IqConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zovizid::device::rtlsdr {
namespace {

// Inner loops of a fixed length, which the compiler's cheapest vectoriser
// takes on (no remainder to handle); the remainder runs one by one.
constexpr size_t kConvertChunk = 32;   // samples
constexpr size_t kMeasureChunk = 240;  // bytes: a multiple of 16 whose count fits a byte

}  // namespace

void convertIq(const uint8_t* bytes, size_t samples, int16_t* i, int16_t* q) {
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // A pair read as one little-endian word w holds I in its low byte and
        // Q in its high byte: I = (w << 8) - 32640 and Q = (w & 0xFF00) - 32640,
        // both modulo 2^16. Contiguous words need no de-interleaving.
        for (; k + kConvertChunk <= samples; k += kConvertChunk) {
            // Local arrays: nothing here can alias, so no overlap checks.
            uint16_t words[kConvertChunk];
            uint16_t outI[kConvertChunk];
            uint16_t outQ[kConvertChunk];
            std::memcpy(words, bytes + 2 * k, sizeof words);
            for (size_t j = 0; j < kConvertChunk; ++j) {
                outI[j] = static_cast<uint16_t>((words[j] << 8) - 32640);
                outQ[j] = static_cast<uint16_t>((words[j] & 0xFF00) - 32640);
            }
            std::memcpy(i + k, outI, sizeof outI);
            std::memcpy(q + k, outQ, sizeof outQ);
        }
    }
    for (; k < samples; ++k) {
        i[k] = static_cast<int16_t>((bytes[2 * k] << 8) - 32640);
        q[k] = static_cast<int16_t>((bytes[2 * k + 1] << 8) - 32640);
    }
}

ByteLevels measureBytes(const uint8_t* bytes, size_t count) {
    if (count == 0) return {};
    // |2x - 255| is largest at the smallest or the largest byte; a byte is
    // clipped at 0, 1, 254 or 255, that is when x - 2 (mod 256) >= 252.
    uint8_t lo = 255;
    uint8_t hi = 0;
    size_t clipped = 0;
    size_t k = 0;
    for (; k + kMeasureChunk <= count; k += kMeasureChunk) {
        const uint8_t* b = bytes + k;
        uint8_t chunkLo = 255, chunkHi = 0, chunkClipped = 0;
        for (size_t j = 0; j < kMeasureChunk; ++j) {
            chunkLo = std::min(chunkLo, b[j]);
            chunkHi = std::max(chunkHi, b[j]);
            chunkClipped = static_cast<uint8_t>(chunkClipped + (static_cast<uint8_t>(b[j] - 2) >= 252 ? 1 : 0));
        }
        lo = std::min(lo, chunkLo);
        hi = std::max(hi, chunkHi);
        clipped += chunkClipped;
    }
    for (; k < count; ++k) {
        lo = std::min(lo, bytes[k]);
        hi = std::max(hi, bytes[k]);
        clipped += static_cast<uint8_t>(bytes[k] - 2) >= 252 ? 1 : 0;
    }
    ByteLevels out;
    out.peak = std::max(2 * hi - 255, 255 - 2 * lo);
    out.clipped = clipped;
    return out;
}

}  // namespace zovizid::device::rtlsdr
