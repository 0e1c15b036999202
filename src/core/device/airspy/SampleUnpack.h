// The Airspy's sample formats: 12-bit offset-binary samples, either one per
// little-endian u16 (plain) or eight per three little-endian u32 words
// (packed), become int16 at full scale; and the converter's interleaved
// output becomes I and Q planes at twice its level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::device::airspy {

inline constexpr size_t kPlainGroupBytes = 8;    // four samples
inline constexpr size_t kPackedGroupBytes = 12;  // eight samples

// Whole groups of n bytes only; returns the samples written (4 per 8 bytes).
size_t unpackPlain(const uint8_t* bytes, size_t n, int16_t* out);
// Whole groups of n bytes only; returns the samples written (8 per 12 bytes).
size_t unpackPacked(const uint8_t* bytes, size_t n, int16_t* out);
// count interleaved complex samples to two planes, each value doubled and
// saturated to the int16 range.
void splitDoubled(const int16_t* iq, size_t count, int16_t* i, int16_t* q);

}  // namespace zovizid::device::airspy
