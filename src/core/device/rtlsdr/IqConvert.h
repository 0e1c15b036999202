// The dongle's 8-bit unsigned I/Q bytes as the rest of the system wants
// them, and the two figures the software AGC reads from them. Each is one
// pass over a whole block, written so that the compiler vectorises it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::device::rtlsdr {

// I[k] = (bytes[2k] << 8) - 32640 and Q[k] = (bytes[2k + 1] << 8) - 32640:
// (x - 127.5) * 256, so 0 gives -32640, 127 -128, 128 128 and 255 32640.
void convertIq(const uint8_t* bytes, size_t samples, int16_t* i, int16_t* q);

struct ByteLevels {
    int peak = 0;          // the largest |2x - 255|, 1 to 255
    size_t clipped = 0;    // bytes with |2x - 255| > 252: 0, 1, 254 or 255
};

ByteLevels measureBytes(const uint8_t* bytes, size_t count);

}  // namespace zovizid::device::rtlsdr
