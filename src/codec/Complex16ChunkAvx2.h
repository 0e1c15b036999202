// The pieces of the AVX2 complex kernel (Complex16KernelAvx2.cpp) that its
// 16-bit stretches (Complex16NarrowAvx2.cpp) share: the chunk's layout, the
// weights, the look-ahead sums and the narrow history. Included only by
// files built with AVX2 code generation.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "codec/Complex16Kernel.h"

namespace iqpush::complex16 {

constexpr int kChunkFrames = 512;
// Room past the chunk's history for whole-vector reads one value beyond it
// (the odd-lane loads and the correction terms); kept zero.
constexpr int kChunkPad = 24;

struct Weights {
    __m256i r0, r1, i0, i1;  // real and imaginary weights, taps 0-7 and 8-15
};

// The correction sums of frame t's window against the next window (a1, b1)
// and the one after (a2, b2): sums of 16 terms each, one array per sum with
// room for whole-vector passes beyond the chunk.
struct FrameSums {
    alignas(32) int32_t a1[kChunkFrames + kChunkPad];
    alignas(32) int32_t b1[kChunkFrames + kChunkPad];
    alignas(32) int32_t a2[kChunkFrames + kChunkPad];
    alignas(32) int32_t b2[kChunkFrames + kChunkPad];
};

// The narrow stretches.
//
// While no weight reaches 2^14 (the leak-free stretch) and no value of the
// chunk or its history passes kNarrowValueLimit in magnitude, each weight
// fits a 16-bit lane and each prediction sum a 32-bit one: 32 products below
// 2^14 * 2^12 sum to less than 2^31. The complex dot products are then two
// _mm256_madd_epi16 per sum over the interleaved (I, Q) values, with the
// weights laid out in pairs to match: (wR, -wI) for the I sum and (wI, wR)
// for the Q sum. The arithmetic is exact, so the residuals and weights are
// those of the kernel's 64-bit loops. The stretch's last update may take a
// weight to 2^14 - 1 + 2 * step, which the step limit keeps within 16 bits.
constexpr int32_t kNarrowValueLimit = 4095;
constexpr int32_t kNarrowStepLimit = 4096;
// Leaking, the weights may take all of 16 bits, the values half as much:
// 32 products below 2^15 * 2^11 sum to less than 2^31 - 2^20.
constexpr int32_t kNarrowWeightLimit = 32767;
constexpr int32_t kNarrowLeakingValueLimit = 2047;

// The chunk's history and values as interleaved 16-bit pairs, and the same
// with each pair swapped, (Q, I), from which the updates' signs are taken.
struct NarrowHistory {
    alignas(32) int16_t iq[2 * (kComplex16Order + kChunkFrames + kChunkPad)];
    alignas(32) int16_t qi[2 * (kComplex16Order + kChunkFrames + kChunkPad)];
    // Per frame the four look-ahead sums (a1, b1, a2, b2), together.
    alignas(32) int32_t sums[4 * kChunkFrames];
};

// The largest magnitude among the chunk's history and its len frames.
int32_t largestValue(const int32_t* bufI, const int32_t* bufQ, int len);
// The chunk's history (from bufI, bufQ) and its len frames (from in, already
// interleaved), padded with zeros; the pairs swapped; the sums together.
void fillNarrow(const int32_t* bufI, const int32_t* bufQ, const int16_t* in, const FrameSums& sums, int len,
                NarrowHistory& h);
// The leak-free and the leaking stretch [from, to) of the chunk over its
// narrow history, as the 64-bit loops would run them: the weights below 2^14
// and the values within kNarrowValueLimit, or the weights within
// kNarrowWeightLimit and the values within kNarrowLeakingValueLimit.
void runLeakFreeNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step);
void runLeakingNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step);

}  // namespace iqpush::complex16

#endif
