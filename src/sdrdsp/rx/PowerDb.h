// Bin powers to decibels for published frames: 10·log10(max(p, 1e-20)).
#pragma once

#include "sdrdsp/rx/VectorBuilds.h"

#include <cstddef>

namespace sdrdsp_rx {

// out[i] = 10·log10(max(p[(first + i) mod n], 1e-20)) for i < count: a frame
// in display order is read from the FFT bins with one wrap. The logarithm is
// an odd series on the mantissa, within 1e-5 dB of the library's log10 and
// free of calls so that the loop vectorises.
// Powers above the float range (infinity) read as the largest float.
void powerToDb(const float* p, std::size_t n, std::size_t first, float* out, std::size_t count,
               VectorBuild build = VectorBuild::Best);

// A frame of count values (display order from first, as powerToDb) fitted to
// w < count values in decibels, each the peak of its group of values
// floor(i·count/w) .. floor((i+1)·count/w) - 1: the decibels of the group's
// largest power, which equals the largest of their decibels (the conversion
// never decreases), so only w logarithms are taken.
void powerPeaksToDb(const float* p, std::size_t n, std::size_t first, std::size_t count, float* out, std::size_t w,
                    VectorBuild build = VectorBuild::Best);

// The same with the library's log10, as the reference for the fast one.
void powerToDbReference(const float* p, std::size_t n, std::size_t first, float* out, std::size_t count);

}  // namespace sdrdsp_rx
