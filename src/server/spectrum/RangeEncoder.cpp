#include "server/spectrum/RangeEncoder.h"

namespace sarv {

void RangeEncoder::put(unsigned byte) {
    if (first_) {
        first_ = false;  // LZMA's leading byte
        return;
    }
    out_.push_back(static_cast<char>(byte & 0xFF));
}

void RangeEncoder::shiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || low_ >= (uint64_t{1} << 32)) {
        const unsigned carry = static_cast<unsigned>(low_ >> 32);
        put(cache_ + carry);
        for (; cacheSize_ > 1; --cacheSize_) put(0xFF + carry);
        cache_ = static_cast<uint8_t>(low_ >> 24);
        cacheSize_ = 1;
    } else {
        cacheSize_ += 1;
    }
    low_ = (low_ << 8) & 0xFFFFFFFFu;
}

void RangeEncoder::normalise() {
    while (range_ < (1u << 24)) {
        shiftLow();
        range_ <<= 8;
    }
}

void RangeEncoder::encode(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint32_t r = range_ / total;
    low_ += static_cast<uint64_t>(cum) * r;
    range_ = r * freq;
    normalise();
}

void RangeEncoder::encodeByte(unsigned value) {
    range_ >>= 8;
    low_ += static_cast<uint64_t>(value) * range_;
    normalise();
}

void RangeEncoder::finish() {
    for (int i = 0; i < 5; ++i) shiftLow();
}

}  // namespace sarv
