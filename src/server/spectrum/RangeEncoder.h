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
    void encode(uint32_t cum, uint32_t freq, uint32_t total);
    // One byte value in 256 equal parts.
    void encodeByte(unsigned value);
    // Writes what is pending; the encoder is done after it.
    void finish();

private:
    void normalise();
    void shiftLow();
    void put(unsigned byte);

    std::string& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    bool first_ = true;
};

}  // namespace sarv
