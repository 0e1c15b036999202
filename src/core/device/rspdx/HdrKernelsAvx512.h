// The 16-bit kernels of HdrKernels.h in 512-bit vectors with VNNI's
// multiply-add-accumulate. Same arguments and results, bit for bit; called
// only from those entry points, and only when hdrWidth() is avx512.
#pragma once

#include <cstdint>

namespace zovizid::device::rspdx {

void hdrMix16Avx512(const int16_t* x, uint32_t n, const int32_t* c, int16_t* out);
void hdrFirDecimate2Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* out);
void hdrFirDecimate3Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* planes, int32_t* out);
bool hdrNarrowExactAvx512(const int32_t* x, uint32_t n, int16_t* out);

}  // namespace zovizid::device::rspdx
