// An LZMA-style range encoder that appends to a byte string and leaves out
// LZMA's leading byte (always 0), so a decoder starts on the first four bytes.
#pragma once

#include <cstdint>
#include <string>

namespace sarv {

class RangeEncoder {
public:
    explicit RangeEncoder(std::string& out) : out_(out) {}

    // Narrows the range to [cum, cum + freq) of total.
    void encode(uint32_t cum, uint32_t freq, uint32_t total) {
        const uint32_t r = range_ / total;
        low_ += static_cast<uint64_t>(cum) * r;
        range_ = r * freq;
        normalise();
    }
    // One byte value in 256 equal parts.
    void encodeByte(unsigned value) {
        range_ >>= 8;
        low_ += static_cast<uint64_t>(value) * range_;
        normalise();
    }
    // Writes what is pending; the encoder is done after it.
    void finish();

private:
    // Defined here, as encode, so that a row's loop has no call per bin.
    void normalise() {
        while (range_ < (1u << 24)) {
            shiftLow();
            range_ <<= 8;
        }
    }
    void shiftLow() {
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
    void put(unsigned byte) {
        if (first_) {
            first_ = false;  // LZMA's leading byte
            return;
        }
        out_.push_back(static_cast<char>(byte & 0xFF));
    }

    std::string& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    bool first_ = true;
};

}  // namespace sarv
