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

// Little-endian bit packer writing into a buffer sized beforehand.
class BitSink {
public:
    explicit BitSink(uint8_t* dst) : dst_(dst) {}

    // n <= 32 bits of v (higher bits of v zero).
    void put(uint64_t v, int n) {
        acc_ |= v << used_;
        used_ += n;
        if (used_ >= 32) {
            const auto word = static_cast<uint32_t>(acc_);
            std::memcpy(dst_, &word, 4);
            dst_ += 4;
            acc_ >>= 32;
            used_ -= 32;
        }
    }

    void ones(uint64_t n) {
        while (n >= 24) {
            put(0xFFFFFFu, 24);
            n -= 24;
        }
        if (n > 0) {
            put((uint64_t{1} << n) - 1, static_cast<int>(n));
        }
    }

    void flush() {
        while (used_ > 0) {
            *dst_++ = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            used_ = used_ > 8 ? used_ - 8 : 0;
        }
    }

private:
    uint8_t* dst_;
    uint64_t acc_ = 0;
    int used_ = 0;
};

}  // namespace

void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out) {
    const uint64_t size = riceSize(residuals, count, k);
    const size_t start = out.size();
    // Four spare bytes let the packer store whole words at the end.
    out.resize(start + size + 4);
    out[start] = static_cast<uint8_t>(k);
    BitSink sink(out.data() + start + 1);
    const uint32_t lowMask = k == 0 ? 0u : (k >= 32 ? ~0u : ((1u << k) - 1));
    for (int i = 0; i < count; ++i) {
        const uint32_t u = zigzag32(residuals[i]);
        const uint32_t q = u >> k;
        const uint64_t low = static_cast<uint64_t>(u & lowMask);
        if (q + static_cast<uint32_t>(k) < 32) {
            // The usual case in one store: q ones, the zero-bit, the low bits.
            sink.put(((uint64_t{1} << q) - 1) | (low << (q + 1)), static_cast<int>(q) + k + 1);
        } else {
            sink.ones(q);
            sink.put(low << 1, k + 1);
        }
    }
    sink.flush();
    out.resize(start + size);
}

}  // namespace iqpush
