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

// Little-endian bit packer. Each put stores a whole 8-byte word and moves on
// by the bytes completed, so it never branches on the fill level; the
// buffer needs 8 bytes beyond the last byte written.
class BitSink {
public:
    explicit BitSink(uint8_t* dst) : dst_(dst) {}

    // n <= 32 bits of v (higher bits of v zero).
    void put(uint64_t v, unsigned n) {
        acc_ |= v << used_;
        used_ += n;
        std::memcpy(dst_, &acc_, 8);
        dst_ += used_ >> 3;
        acc_ >>= used_ & ~7u;
        used_ &= 7u;
    }

    void ones(uint64_t n) {
        while (n >= 24) {
            put(0xFFFFFFu, 24);
            n -= 24;
        }
        if (n > 0) {
            put((uint64_t{1} << n) - 1, static_cast<unsigned>(n));
        }
    }

    // Writes the partial last byte; returns the end of the stream.
    uint8_t* flush() {
        if (used_ > 0) {
            *dst_++ = static_cast<uint8_t>(acc_);
            acc_ = 0;
            used_ = 0;
        }
        return dst_;
    }

private:
    uint8_t* dst_;
    uint64_t acc_ = 0;
    unsigned used_ = 0;
};

uint32_t lowMaskOf(int k) {
    return k == 0 ? 0u : (k >= 32 ? ~0u : ((1u << k) - 1));
}

// One residual's code: q ones, the zero-bit, the k low bits.
void putRice(BitSink& sink, uint32_t u, int k, uint32_t lowMask) {
    const uint32_t q = u >> k;
    const uint64_t low = static_cast<uint64_t>(u & lowMask);
    if (q + static_cast<uint32_t>(k) < 32) {
        // The usual case in one store.
        sink.put(((uint64_t{1} << q) - 1) | (low << (q + 1)), q + static_cast<unsigned>(k) + 1);
    } else {
        sink.ones(q);
        sink.put(low << 1, static_cast<unsigned>(k) + 1);
    }
}

}  // namespace

void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out) {
    const uint64_t size = riceSize(residuals, count, k);
    const size_t start = out.size();
    // Spare bytes let the packer store whole words at the end.
    out.resize(start + size + 8);
    out[start] = static_cast<uint8_t>(k);
    BitSink sink(out.data() + start + 1);
    const uint32_t lowMask = lowMaskOf(k);
    for (int i = 0; i < count; ++i) {
        putRice(sink, zigzag32(residuals[i]), k, lowMask);
    }
    sink.flush();
    out.resize(start + size);
}

bool appendRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes,
                     std::vector<uint8_t>& out) {
    // 1 + ceil(bits / 8) < limitBytes, that is bits <= 8 (limitBytes - 2).
    if (limitBytes < 2) {
        return false;
    }
    const uint64_t limitBits = 8 * (limitBytes - 2);
    const size_t start = out.size();
    out.resize(start + limitBytes + 8);
    out[start] = static_cast<uint8_t>(k);
    BitSink sink(out.data() + start + 1);
    const uint32_t lowMask = lowMaskOf(k);
    uint64_t bits = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t u = zigzag32(residuals[i]);
        bits += (u >> k) + static_cast<uint64_t>(k) + 1;
        if (bits > limitBits) {
            out.resize(start);
            return false;
        }
        putRice(sink, u, k, lowMask);
    }
    const uint8_t* end = sink.flush();
    out.resize(static_cast<size_t>(end - out.data()));
    return true;
}

}  // namespace iqpush
