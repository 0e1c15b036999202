#include "codec/RiceCoder.h"

#include <cstring>

namespace iqpush {

int riceParameter(const int32_t* residuals, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += zigzag32(residuals[i]);
    }
    const auto n = static_cast<uint64_t>(count);
    if (count <= 0 || sum < n) {
        return 0;
    }
    const uint64_t mean = sum / n;
    const int k = 63 - __builtin_clzll(mean);
    return k > 30 ? 30 : k;
}

uint64_t riceSize(const int32_t* residuals, int count, int k) {
    uint64_t bits = static_cast<uint64_t>(count) * static_cast<uint64_t>(k + 1);
    for (int i = 0; i < count; ++i) {
        bits += zigzag32(residuals[i]) >> k;
    }
    return 1 + (bits + 7) / 8;
}

namespace {

// Little-endian bit packer state. Each put stores a whole 8-byte word and
// moves on by the bytes completed, so it never branches on the fill level;
// the buffer needs 8 bytes beyond the last byte written.
struct BitState {
    uint8_t* dst;
    uint64_t acc;
    unsigned used;  // bits in acc, below 8 between puts
};

// n <= 32 bits of v (higher bits of v zero).
inline void put(uint8_t*& dst, uint64_t& acc, unsigned& used, uint64_t v, unsigned n) {
    acc |= v << used;
    used += n;
    std::memcpy(dst, &acc, 8);
    dst += used >> 3;
    acc >>= used & ~7u;
    used &= 7u;
}

// The rare code of 33 bits or more: its ones 24 at a time, then the
// zero-bit and the low bits. Kept out of line so that the packer's state
// stays in registers in the usual path.
[[gnu::noinline]] void putLong(BitState& s, uint64_t q, uint64_t low, unsigned k) {
    while (q >= 24) {
        put(s.dst, s.acc, s.used, 0xFFFFFFu, 24);
        q -= 24;
    }
    if (q > 0) {
        put(s.dst, s.acc, s.used, (uint64_t{1} << q) - 1, static_cast<unsigned>(q));
    }
    put(s.dst, s.acc, s.used, low << 1, k + 1);
}

// Writes the codes of count residuals from dst on: per residual u >> k
// ones, a zero-bit and the k low bits. Returns the end of the stream, or
// null as soon as it would pass limitBits.
uint8_t* writeRice(const int32_t* residuals, int count, int k, uint64_t limitBits, uint8_t* dst) {
    const uint32_t lowMask = k == 0 ? 0u : (k >= 32 ? ~0u : ((1u << k) - 1));
    const auto kBits = static_cast<unsigned>(k);
    uint64_t acc = 0;
    unsigned used = 0;
    uint64_t bits = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t u = zigzag32(residuals[i]);
        const uint32_t q = u >> k;
        const uint64_t low = static_cast<uint64_t>(u & lowMask);
        bits += uint64_t{q} + kBits + 1;
        if (bits > limitBits) {
            return nullptr;
        }
        if (q + kBits < 32) {
            // The usual case in one store.
            put(dst, acc, used, ((uint64_t{1} << q) - 1) | (low << (q + 1)), q + kBits + 1);
        } else {
            BitState s{dst, acc, used};
            putLong(s, q, low, kBits);
            dst = s.dst;
            acc = s.acc;
            used = s.used;
        }
    }
    if (used > 0) {
        *dst++ = static_cast<uint8_t>(acc);
    }
    return dst;
}

}  // namespace

void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out) {
    const uint64_t size = riceSize(residuals, count, k);
    const size_t start = out.size();
    // Spare bytes let the packer store whole words at the end.
    out.resize(start + size + 8);
    out[start] = static_cast<uint8_t>(k);
    (void)writeRice(residuals, count, k, UINT64_MAX, out.data() + start + 1);
    out.resize(start + size);
}

bool appendRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes,
                     std::vector<uint8_t>& out) {
    // 1 + ceil(bits / 8) < limitBytes, that is bits <= 8 (limitBytes - 2).
    if (limitBytes < 2) {
        return false;
    }
    const size_t start = out.size();
    out.resize(start + limitBytes + 8);
    out[start] = static_cast<uint8_t>(k);
    const uint8_t* end = writeRice(residuals, count, k, 8 * (limitBytes - 2), out.data() + start + 1);
    if (end == nullptr) {
        out.resize(start);
        return false;
    }
    out.resize(static_cast<size_t>(end - out.data()));
    return true;
}

}  // namespace iqpush
