// The pieces of the AVX2 complex kernel (Complex16KernelAvx2.cpp) that its
// 16-bit and 32-bit stretches (Complex16NarrowAvx2.cpp, Complex16Lanes32Avx2.cpp)
// share: the chunk's layout, the weights and their update, the look-ahead
// sums and the narrow history. Included only by
// files built with AVX2 code generation.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/Complex16Kernel.h"
#include "codec/PredictorMath.h"

namespace iqpush::complex16 {

constexpr int kChunkFrames = 512;
// Room past the chunk's history for whole-vector reads one value beyond it
// (the odd-lane loads and the correction terms); kept zero.
constexpr int kChunkPad = 24;

struct Weights {
    __m256i r0, r1, i0, i1;  // real and imaginary weights, taps 0-7 and 8-15
};

struct Window {
    __m256i i0, i1, q0, q1;  // 16 I and 16 Q history values, oldest first
};

inline Window loadWindow(const int32_t* bufI, const int32_t* bufQ, int t) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufI + t)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufI + t + 8)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufQ + t)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufQ + t + 8))};
}

// The sums of the eight 32-bit lanes of accI and of accQ, in lanes 0, 1 and
// again in 2, 3, modulo 2^32. Unpacks and a shuffle rather than horizontal
// adds, each of which is three operations on the shuffle units.
inline __m128i sumsOfIQ(__m256i accI, __m256i accQ) {
    // Per half (I0+I2, Q0+Q2, I1+I3, Q1+Q3), then (I0..3, Q0..3) twice.
    const __m256i pairs = _mm256_add_epi32(_mm256_unpacklo_epi32(accI, accQ), _mm256_unpackhi_epi32(accI, accQ));
    const __m256i fours = _mm256_add_epi32(pairs, _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_epi32(_mm256_castsi256_si128(fours), _mm256_extracti128_si256(fours, 1));
}

// The residuals of a frame in lanes 0, 1 from its values (the int16 pair at
// x) and its predictions s in the same lanes, written to res:
// x - ((s + 32768 + (s < 0 ? -1 : 0)) >> 16), rounding half away from zero.
inline __m128i residualsOf(const int16_t* x, __m128i s, int32_t* res) {
    int32_t pair = 0;
    std::memcpy(&pair, x, sizeof pair);
    const __m128i values = _mm_cvtepi16_epi32(_mm_cvtsi32_si128(pair));
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s, half), _mm_srai_epi32(s, 31)), 16);
    const __m128i e = _mm_sub_epi32(values, rounded);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(res), e);
    return e;
}

// What a frame's residuals e (lanes 0, 1) add to later predictions, for its
// look-ahead sums v = (A, B, A', B') (which carry the step): lanes 0, 1
// sI += sgn(eI) A + sgn(eQ) B and sQ += sgn(eQ) A - sgn(eI) B, lanes 2, 3
// the same of A', B'.
inline __m128i correctionsOf(__m128i v, __m128i e) {
    const __m128i byI = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i byQ = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_add_epi32(_mm_shuffle_epi32(byQ, _MM_SHUFFLE(2, 3, 0, 1)),
                         _mm_sign_epi32(byI, _mm_setr_epi32(1, -1, 1, -1)));
}

// floor(|w| / 2^14) with the sign of w, per lane.
inline __m256i leak14(__m256i w) {
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(w), 14), w);
}

// w - leak(w) per lane: the weights before this frame's step is added.
inline Weights leakedOf(const Weights& w) {
    return {_mm256_sub_epi32(w.r0, leak14(w.r0)), _mm256_sub_epi32(w.r1, leak14(w.r1)),
            _mm256_sub_epi32(w.i0, leak14(w.i0)), _mm256_sub_epi32(w.i1, leak14(w.i1))};
}

// Leaked weights after a frame whose residual signs give aI, aQ (each -step,
// 0 or +step, in every lane), before any clamp: + step * csgn(e) * conj(csgn(h)).
inline Weights stepped(const Weights& l, const Window& h, __m256i aI, __m256i aQ) {
    // _mm256_sign_epi32(a, h) is a * sgn(h) per lane.
    return {_mm256_add_epi32(l.r0, _mm256_add_epi32(_mm256_sign_epi32(aI, h.i0), _mm256_sign_epi32(aQ, h.q0))),
            _mm256_add_epi32(l.r1, _mm256_add_epi32(_mm256_sign_epi32(aI, h.i1), _mm256_sign_epi32(aQ, h.q1))),
            _mm256_add_epi32(l.i0, _mm256_sub_epi32(_mm256_sign_epi32(aQ, h.i0), _mm256_sign_epi32(aI, h.q0))),
            _mm256_add_epi32(l.i1, _mm256_sub_epi32(_mm256_sign_epi32(aQ, h.i1), _mm256_sign_epi32(aI, h.q1)))};
}

inline Weights stepped(const Weights& l, const Window& h, int32_t aI, int32_t aQ) {
    return stepped(l, h, _mm256_set1_epi32(aI), _mm256_set1_epi32(aQ));
}

// Largest |weight|.
inline int32_t largestWeight(const Weights& w) {
    const __m256i m = _mm256_max_epi32(_mm256_max_epi32(_mm256_abs_epi32(w.r0), _mm256_abs_epi32(w.r1)),
                                       _mm256_max_epi32(_mm256_abs_epi32(w.i0), _mm256_abs_epi32(w.i1)));
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(h);
}

// For how many frames from weights whose largest magnitude is `largest` no
// weight moves by more than `reach` (at most 2^12): each frame moves a
// weight by at most 2 * step and its leak, the leak there at most
// (largest + reach) >> 14, since magnitudes grow by at most 2 * step a
// frame. Steps up to 2^10 and weights within 2^24 move a weight by less
// than 2^12 a frame, so the answer is at least one.
static_assert(2 * 1024 + ((kWeightLimit + (1 << 12)) >> 14) < (1 << 12));
inline int framesMovingWithin(int32_t reach, int32_t largest, int32_t step) {
    const int64_t perFrame = 2 * int64_t{step} + ((int64_t{largest} + reach) >> 14);
    return static_cast<int>(std::max<int64_t>(1, reach / std::max<int64_t>(perFrame, 1)));
}

// The look-ahead sums carry the step, which keeps each of their terms
// within 2^26 and each sum of 16 within 2^31 up to this step.
constexpr int32_t kLargestSumStep = 1024;

// Each frame's lag-1 sums (A, B) laid out as (A, -B, B, A) for the leaking
// stretches: the signs of (eI, eI, eQ, eQ) applied to them and the two
// halves added give the correction (eI A + eQ B, eQ A - eI B) in two
// operations and two shuffles, fewer than from (A, B).
struct Corrections {
    alignas(32) int32_t v[4 * kChunkFrames];
};

// The layout for frames [0, len) of the chunk (whole groups of four), found
// from its history and values as 16-bit pairs (Q, I), swapped (the
// NarrowHistory's), for a step within kLargestSumStep: exact for any 16-bit
// values.
void fillCorrections(const int16_t* swapped, int len, int32_t step, Corrections& c);

// What frame t's residuals e (lanes 0, 1) add to the next prediction, in
// lanes 0, 1 (and again in 2, 3).
inline __m128i leakingCorrection(const Corrections& c, int t, __m128i e) {
    const __m128i signed4 = _mm_sign_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(c.v + 4 * t)),
                                           _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 1, 0, 0)));
    return _mm_add_epi32(signed4, _mm_shuffle_epi32(signed4, _MM_SHUFFLE(1, 0, 3, 2)));
}

// The narrow stretches.
//
// While no weight reaches 2^14 (the leak-free stretch) and no value of the
// chunk or its history passes kNarrowValueLimit in magnitude, each weight
// fits a 16-bit lane and each prediction sum a 32-bit one: 32 products below
// 2^14 * 2^12 sum to less than 2^31. The complex dot products are then two
// _mm256_madd_epi16 per sum, the weights in (wR, wI) pairs against the
// history's (I, -Q) pairs for the I sum and its (Q, I) pairs for the Q sum. The arithmetic is exact, so the residuals and weights are
// those of the kernel's 64-bit loops. The stretch's last update may take a
// weight to 2^14 - 1 + 2 * step, which the step limit keeps within 16 bits.
constexpr int32_t kNarrowValueLimit = 4095;
constexpr int32_t kNarrowStepLimit = 4096;
// Leaking, the weights may take all of 16 bits, the values half as much:
// 32 products below 2^15 * 2^11 sum to less than 2^31 - 2^20.
constexpr int32_t kNarrowWeightLimit = 32767;
constexpr int32_t kNarrowLeakingValueLimit = 2047;

// The chunk's history and values as interleaved 16-bit pairs (I, Q), and
// the same as (I, -Q) and (Q, I): the pairs a pairwise multiply-add takes
// for the I and Q sums, whose signs also give the updates. The stretches
// read their values from the pairs (I, Q), beside the others, rather than
// from the caller's values, which would take a register more in their
// loops; the pairs (Q, I), which hold every 16-bit value as it is, are the
// chunk's 16-bit form for its look-ahead sums.
struct NarrowHistory {
    alignas(32) int16_t iq[2 * (kComplex16Order + kChunkFrames + kChunkPad)];
    alignas(32) int16_t conjugate[2 * (kComplex16Order + kChunkFrames + kChunkPad)];
    alignas(32) int16_t swapped[2 * (kComplex16Order + kChunkFrames + kChunkPad)];
    // Per frame the four look-ahead sums (a1, b1, a2, b2), together: frame
    // t's window against the next window and the one after, the sums of 16
    // terms as in fillCorrections.
    alignas(32) int32_t sums[4 * kChunkFrames];
};

// The chunk's history (from bufI, bufQ, each value within 16 bits) and its
// len frames (from in, already interleaved), padded with zeros; the pairs
// conjugated and swapped. Returns the largest magnitude among them, in one
// pass over the chunk, which also asks memory for the first `ahead` frames
// after the chunk (the next chunk's, at most).
int32_t fillNarrow(const int32_t* bufI, const int32_t* bufQ, const int16_t* in, int len, int ahead, NarrowHistory& h);
// The sums of both lags for frames [0, len) (whole groups of four), per
// frame (a1, b1, a2, b2) into sums (a NarrowHistory's), for the leak-free
// stretches, from the same pairs and as exact as fillCorrections.
void fillLeakFreeSums(const int16_t* swapped, int len, int32_t step, int32_t* sums);
// The leak-free and the leaking stretch [from, to) of the chunk over its
// narrow history, as the 64-bit loops would run them: the weights below 2^14
// and the values within kNarrowValueLimit, or the weights within
// kNarrowWeightLimit and the values within kNarrowLeakingValueLimit.
void runLeakFreeNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step);
void runLeakingNarrow(Weights& wide, const NarrowHistory& h, const Corrections& c, int32_t* res, int from, int to,
                      int32_t step);
// A leaking stretch whose weights pass 16 bits, in 16-bit lanes around
// offsets of 32768 (see Complex16NarrowAvx2.cpp), over values within
// kNarrowLeakingValueLimit and a step within kNarrowStepLimit, while the
// weights' bound times the values keeps each prediction within 32 bits
// (as for runLeakingLanes32): frames [from, to) or fewer, up to the first
// at which a weight passes 61,439. Returns the frame it stopped before.
int runLeakingOffsetNarrow(Weights& wide, const NarrowHistory& h, const Corrections& c, int32_t* res, int from,
                           int to, int32_t step);

// The 32-bit lanes.
//
// Products and sums in 32-bit lanes are exact modulo 2^32, so a prediction
// found there is exact whenever the prediction itself and its rounding fit
// 32 bits, however large its terms: |s| is at most 32 times the largest
// weight times the largest value, and rounding adds below 2^15. A leaking
// stretch may run there while its weights' bound times the chunk's values
// stays within kLanes32ProductLimit (weights past 16 bits over values of a
// few hundred, as a quantised stream at a margin has).
constexpr int64_t kLanes32ProductLimit = ((int64_t{1} << 31) - (int64_t{1} << 15)) / (2 * kComplex16Order);

// The leaking stretch [from, to) of the chunk in 32-bit lanes, as the 64-bit
// loop would run it: the chunk's history in bufI, bufQ, its values
// interleaved in `in`, the lag-1 look-ahead sums laid out in `c`.
void runLeakingLanes32(Weights& w, const int32_t* bufI, const int32_t* bufQ, const int16_t* in,
                       const Corrections& c, int32_t* res, int from, int to, int32_t step);

}  // namespace iqpush::complex16

#endif
