// The 16-bit kernels of HdrKernels.h in 512-bit vectors with VNNI's
// multiply-add-accumulate. Same arguments and results, bit for bit; called
// only from those entry points, and only when hdrWidth() is avx512. The
// filters are built for this receiver's three (23 and 94 taps by 2, 140 by
// 3) and return false, doing nothing, for any other tap count.
#pragma once

#include <cstdint>

namespace zovizid::device::rspdx {

void hdrMix16Avx512(const int16_t* x, uint32_t n, const int32_t* c, int16_t* out);
// out16 null: the 32-bit outputs alone; out null: the saturated 16-bit ones
// alone; both: both, fits cleared when an output left 16 bits.
bool hdrFirDecimate2Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out,
                           int16_t* out16, bool& fits);
bool hdrFirDecimate3Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* planes, int32_t* out);
bool hdrNarrowExactAvx512(const int32_t* x, uint32_t n, int16_t* out);

// The oscillator's two steps (HdrOscillatorAvx512.cpp): the values from
// kHdrAvx512Lanes phasors rotated with fused multiply-adds, and the guessed
// phases eight a vector.
bool hdrOscillatorChunkAvx512(const double* phases, const double* turnCos, const double* turnSin, double rotCos,
                              double rotSin, double margin, int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n);
uint32_t hdrGuessedPhasesAvx512(double* p, uint32_t from, uint32_t n, double step, uint32_t lag,
                                double& lagStep);

}  // namespace zovizid::device::rspdx
