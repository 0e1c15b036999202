// The complex kernel's stretches in 16-bit lanes (see Complex16ChunkAvx2.h
// for when a stretch may run here). Compiled with -mavx2 (see the top-level
// CMakeLists.txt), as the kernel whose stretches these are.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/Complex16ChunkAvx2.h"

namespace iqpush::complex16 {

// The largest of sixteen unsigned 16-bit lanes.
inline int32_t largestUnsigned(__m256i v) {
    const __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    // minpos finds the smallest of their complements.
    return 0xFFFF - _mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(m, _mm_set1_epi16(-1))), 0);
}

int32_t fillNarrow(const int32_t* bufI, const int32_t* bufQ, const int16_t* in, int len, int ahead, NarrowHistory& h) {
    constexpr int kValues = 2 * (kComplex16Order + kChunkFrames + kChunkPad);
    alignas(32) int16_t history[2 * kComplex16Order];
    for (int k = 0; k < kComplex16Order; ++k) {
        history[2 * k] = static_cast<int16_t>(bufI[k]);
        history[2 * k + 1] = static_cast<int16_t>(bufQ[k]);
    }
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                          4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i negateQ = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0001));  // (1, -1) pairs
    // Magnitudes as unsigned 16-bit lanes, where |-32768| is 32768.
    __m256i big = _mm256_setzero_si256();
    const auto fill = [&](int k, __m256i v) {
        big = _mm256_max_epu16(big, _mm256_abs_epi16(v));
        _mm256_store_si256(reinterpret_cast<__m256i*>(h.iq + k), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h.conjugate + k), _mm256_sign_epi16(v, negateQ));
        _mm256_store_si256(reinterpret_cast<__m256i*>(h.swapped + k), _mm256_shuffle_epi8(v, swap));
    };
    for (int k = 0; k < 2 * kComplex16Order; k += 16) {
        fill(k, _mm256_load_si256(reinterpret_cast<const __m256i*>(history + k)));
    }
    // The chunk's values eight frames at a time, a last part group through
    // a copy padded with zeros, then zeros to the end.
    const int whole = len & ~7;
    for (int t = 0; t < whole; t += 8) {
        fill(2 * (kComplex16Order + t), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * t)));
        // A cache line of the next chunk's values every other group: asked
        // of memory while this chunk's serial loops leave it idle.
        if ((t & 8) == 0 && t < ahead) {
            _mm_prefetch(reinterpret_cast<const char*>(in + 2 * (len + t)), _MM_HINT_T0);
        }
    }
    int k = 2 * (kComplex16Order + whole);
    if (whole < len) {
        alignas(32) int16_t part[16] = {};
        std::memcpy(part, in + 2 * whole, 2 * static_cast<size_t>(len - whole) * sizeof(int16_t));
        fill(k, _mm256_load_si256(reinterpret_cast<const __m256i*>(part)));
        k += 16;
    }
    for (; k < kValues; k += 16) fill(k, _mm256_setzero_si256());
    return largestUnsigned(big);
}

// The weights as (wR, wI) pairs: w0 holds taps 0-7, w1 taps 8-15. Against
// the history's (hI, -hQ) pairs a pairwise multiply-add gives the I sum's
// terms wR hI - wI hQ, against its (hQ, hI) pairs the Q sum's wR hQ + wI hI.
struct NarrowWeights {
    __m256i w0, w1;
};

// Lanes 0-7 of a and b (32-bit) as sixteen 16-bit values, a's first.
inline __m256i packPairs(__m256i a, __m256i b) {
    // packs works within 128-bit halves: (a0-3, b0-3, a4-7, b4-7) in 16-bit
    // lanes; the permute puts a's and b's halves back in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

inline NarrowWeights narrowOf(const Weights& w) {
    const __m256i re = packPairs(w.r0, w.r1);  // wR of taps 0-15 in 16-bit lanes
    const __m256i im = packPairs(w.i0, w.i1);
    const __m256i lo = _mm256_unpacklo_epi16(re, im);  // taps 0-3 | taps 8-11
    const __m256i hi = _mm256_unpackhi_epi16(re, im);  // taps 4-7 | taps 12-15
    return {_mm256_permute2x128_si256(lo, hi, 0x20), _mm256_permute2x128_si256(lo, hi, 0x31)};
}

inline Weights wideOf(const NarrowWeights& n) {
    // The even 16-bit lane of each pair sign-extended is wR, the odd one wI.
    return {_mm256_srai_epi32(_mm256_slli_epi32(n.w0, 16), 16), _mm256_srai_epi32(_mm256_slli_epi32(n.w1, 16), 16),
            _mm256_srai_epi32(n.w0, 16), _mm256_srai_epi32(n.w1, 16)};
}

inline __m256i pairsAt(const int16_t* pairs, int t, int tap) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * (t + tap)));
}

// The (I, Q) dot products of the weights over window t, in lanes 0, 1 and
// again in 2, 3.
inline __m128i predictNarrow(const NarrowWeights& w, const NarrowHistory& h, int t) {
    const __m256i accI =
        _mm256_add_epi32(_mm256_madd_epi16(w.w0, pairsAt(h.conjugate, t, 0)), _mm256_madd_epi16(w.w1, pairsAt(h.conjugate, t, 8)));
    const __m256i accQ =
        _mm256_add_epi32(_mm256_madd_epi16(w.w0, pairsAt(h.swapped, t, 0)), _mm256_madd_epi16(w.w1, pairsAt(h.swapped, t, 8)));
    return sumsOfIQ(accI, accQ);
}

// The update of a frame whose residuals' signs times the step are a
// (lanes 0, 1: aI, aQ), as in stepped(): wR += aI sgn(hI) + aQ sgn(hQ) and
// wI += aQ sgn(hI) - aI sgn(hQ). Per pair that is aI times the signs of
// (hI, -hQ) plus aQ times those of (hQ, hI).
inline NarrowWeights steppedNarrow(const NarrowWeights& w, const NarrowHistory& h, int t, __m128i a) {
    const __m128i a16 = _mm_packs_epi32(a, a);  // (aI, aQ, ...) in 16-bit lanes
    const __m256i aI = _mm256_broadcastw_epi16(a16);
    const __m256i aQ = _mm256_broadcastw_epi16(_mm_srli_epi32(a16, 16));
    return {_mm256_add_epi16(w.w0, _mm256_add_epi16(_mm256_sign_epi16(aI, pairsAt(h.conjugate, t, 0)),
                                                    _mm256_sign_epi16(aQ, pairsAt(h.swapped, t, 0)))),
            _mm256_add_epi16(w.w1, _mm256_add_epi16(_mm256_sign_epi16(aI, pairsAt(h.conjugate, t, 8)),
                                                    _mm256_sign_epi16(aQ, pairsAt(h.swapped, t, 8))))};
}

inline __m128i residualsAt(const NarrowHistory& h, int t, __m128i s, int32_t* res) {
    return residualsOf(h.iq + 2 * (kComplex16Order + t), s, res + 2 * t);
}

// Lanes 0, 1 what frame t's residuals add to the next frame's prediction,
// lanes 2, 3 what they add to the one after.
inline __m128i correctionsAt(const NarrowHistory& h, int t, __m128i e) {
    return correctionsOf(_mm_load_si128(reinterpret_cast<const __m128i*>(h.sums + 4 * t)), e);  // A1 B1 A2 B2
}

// runLeakFree over the narrow history, the chain from one residual to the
// next kept in one vector of 32-bit lanes: (sI, sQ, aheadI, aheadQ). Every
// prediction there is the dot product of weights below 2^14 with values
// within kNarrowValueLimit, so it and its rounding stay within 32 bits
// (|s| < 2^31 - 2^19); the look-ahead of the stretch's last frame, which
// may not, is not used.
void runLeakFreeNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step) {
    NarrowWeights w = narrowOf(wide);
    const __m128i now = predictNarrow(w, h, from);
    const __m128i next = predictNarrow(w, h, from + 1);
    __m128i s = _mm_blend_epi32(now, next, 0b1100);
    const __m128i steps = _mm_set1_epi32(step);
    for (int t = from; t < to; ++t) {
        const __m128i e = residualsAt(h, t, s, res);
        const __m128i ahead = predictNarrow(w, h, t + 2);
        s = _mm_add_epi32(_mm_blend_epi32(_mm_shuffle_epi32(s, _MM_SHUFFLE(3, 2, 3, 2)), ahead, 0b1100),
                          correctionsAt(h, t, e));
        w = steppedNarrow(w, h, t, _mm_sign_epi32(steps, e));
    }
    wide = wideOf(w);
}

// w - leak(w) in each 16-bit lane, as leakedOf().
inline NarrowWeights leakedNarrow(const NarrowWeights& w) {
    const auto leaked = [](__m256i v) {
        return _mm256_sub_epi16(v, _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(v), 14), v));
    };
    return {leaked(w.w0), leaked(w.w1)};
}

// runLeaking over the narrow history: weights within kNarrowWeightLimit,
// values within kNarrowLeakingValueLimit, so that every prediction and its
// rounding stay within 32 bits.
void runLeakingNarrow(Weights& wide, const NarrowHistory& h, const Corrections& c, int32_t* res, int from, int to,
                      int32_t step) {
    NarrowWeights w = narrowOf(wide);
    __m128i s = predictNarrow(w, h, from);
    const __m128i steps = _mm_set1_epi32(step);
    for (int t = from; t < to; ++t) {
        const __m128i e = residualsAt(h, t, s, res);
        const bool moved = _mm_cvtsi128_si64(e) != 0;  // either residual
        if (t + 1 == to) {
            if (moved) w = steppedNarrow(leakedNarrow(w), h, t, _mm_sign_epi32(steps, e));
            break;
        }
        if (!moved) {
            // No update; rare outside silence.
            s = predictNarrow(w, h, t + 1);
            continue;
        }
        const NarrowWeights leaked = leakedNarrow(w);
        // Lanes 0, 1 are the next frame's; 2, 3 are not used.
        s = _mm_add_epi32(predictNarrow(leaked, h, t + 1), leakingCorrection(c, t, e));
        w = steppedNarrow(leaked, h, t, _mm_sign_epi32(steps, e));
    }
    wide = wideOf(w);
}

// The leaking stretch for weights past 16 bits, in 16-bit lanes: each
// weight w held as w' = w - 32768 g, g = 1 at or above 16384, -1 at or
// below -16384 and 0 between, so that w' fits 16 bits while w moves by
// 4096 either way; its prediction terms are w' h plus 32768 g h, the
// latter a pairwise multiply-add of 16384 g, doubled. The leak
// floor(|w| / 2^14) with the sign of w is (w' + b) >> 14 plus k, with b
// and k set per weight for as long as its sign is sure (or it stays
// within +-8191): g = 1: b = 0, k = 2; g = -1: b = -1, k = -1; g = 0 and
// w >= 4096: b = 0, k = 0; w <= -4096: b = -1, k = 1; else b = 8192, k = 0.
// Each of (w' + b) and w' - k stays within 16 bits there.
namespace {

struct OffsetForm {
    NarrowWeights w;       // w'
    NarrowWeights offset;  // 16384 g
    NarrowWeights bias;    // b
    NarrowWeights shift;   // k
};

constexpr int32_t kOffsetFrom = 1 << 14;
constexpr int32_t kOffsetReach = 1 << 12;  // how far a weight may move between settings
// A weight at or below this (in magnitude) keeps w' within 16 bits while
// it moves by kOffsetReach, and so do w' + b and w' - k.
constexpr int32_t kOffsetWeightLimit = (1 << 16) - 1 - kOffsetReach;

// The form of wide weights, each within kOffsetWeightLimit. Out of line
// and writing to memory: its constants, needed once per many frames, would
// otherwise take vector registers from the loop.
[[gnu::noinline]] void offsetFormOf(__m256i r0, __m256i r1, __m256i i0, __m256i i1, OffsetForm& f) {
    const __m256i wide[4] = {r0, r1, i0, i1};
    __m256i prime[4], offset[4], bias[4], shift[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i w = wide[k];
        const __m256i up = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(kOffsetFrom - 1));
        const __m256i down = _mm256_cmpgt_epi32(_mm256_set1_epi32(1 - kOffsetFrom), w);
        const __m256i positive = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(kOffsetReach - 1));
        const __m256i negative = _mm256_cmpgt_epi32(_mm256_set1_epi32(1 - kOffsetReach), w);
        const __m256i half = _mm256_set1_epi32(1 << 15);
        prime[k] = _mm256_add_epi32(_mm256_sub_epi32(w, _mm256_and_si256(up, half)), _mm256_and_si256(down, half));
        offset[k] = _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi32(kOffsetFrom)),
                                    _mm256_and_si256(down, _mm256_set1_epi32(-kOffsetFrom)));
        const __m256i small = _mm256_andnot_si256(_mm256_or_si256(positive, negative), _mm256_set1_epi32(8192));
        bias[k] = _mm256_or_si256(negative, small);  // -1 where negative
        // 2 where up, -1 where down, 1 where negative but not down.
        shift[k] = _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi32(2)),
                                   _mm256_or_si256(down, _mm256_and_si256(negative, _mm256_set1_epi32(1))));
    }
    const auto narrow = [](const __m256i* v) { return narrowOf(Weights{v[0], v[1], v[2], v[3]}); };
    f = {narrow(prime), narrow(offset), narrow(bias), narrow(shift)};
}

// One vector of a form found again from the same weights held as w' in
// the form f (see offsetFormOf), lane by lane in 16 bits. Each true weight
// w = w' + 32768 g lies within +-65535: w' + 16384 g + 16384 g with
// saturation is w clamped to 16 bits, which compares with +-16384 and
// +-4096 as w does, the same sum wrapping is w modulo 2^16, |w| as an
// unsigned lane once its sign is applied, and the new w' is w' plus twice
// the old offset less the new one, modulo 2^16. Writes the new form's
// lanes and returns |w| per lane as unsigned 16-bit lanes.
inline __m256i refreshedLanes(__m256i prime, __m256i offset, __m256i& outPrime, __m256i& outOffset,
                              __m256i& outBias, __m256i& outShift) {
    const auto c = [](int16_t v) { return _mm256_set1_epi16(v); };
    const __m256i clamped = _mm256_adds_epi16(_mm256_adds_epi16(prime, offset), offset);
    const __m256i up = _mm256_cmpgt_epi16(clamped, c(kOffsetFrom - 1));
    const __m256i down = _mm256_cmpgt_epi16(c(1 - kOffsetFrom), clamped);
    const __m256i positive = _mm256_cmpgt_epi16(clamped, c(kOffsetReach - 1));
    const __m256i negative = _mm256_cmpgt_epi16(c(1 - kOffsetReach), clamped);
    const __m256i newOffset = _mm256_or_si256(_mm256_and_si256(up, c(kOffsetFrom)), _mm256_and_si256(down, c(-kOffsetFrom)));
    const __m256i change = _mm256_sub_epi16(offset, newOffset);
    outPrime = _mm256_add_epi16(prime, _mm256_add_epi16(change, change));
    outOffset = newOffset;
    outBias = _mm256_or_si256(negative, _mm256_andnot_si256(_mm256_or_si256(positive, negative), c(8192)));
    outShift = _mm256_or_si256(_mm256_and_si256(up, c(2)), _mm256_or_si256(down, _mm256_and_si256(negative, c(1))));
    return _mm256_sign_epi16(_mm256_add_epi16(prime, _mm256_add_epi16(offset, offset)), clamped);
}

// The form of the weights held as w' (w0, w1) in f, found again for the
// next frames as offsetFormOf would find it from the wide weights, and their
// largest magnitude. Weights past kOffsetWeightLimit (up to 65535, as far as
// they move from it between settings) are held in the new form as well,
// each w' within 16 bits. Out of line and writing to memory, as
// offsetFormOf.
[[gnu::noinline]] int32_t refreshOffsetForm(__m256i w0, __m256i w1, OffsetForm& f) {
    const __m256i m0 = refreshedLanes(w0, f.offset.w0, f.w.w0, f.offset.w0, f.bias.w0, f.shift.w0);
    const __m256i m1 = refreshedLanes(w1, f.offset.w1, f.w.w1, f.offset.w1, f.bias.w1, f.shift.w1);
    return largestUnsigned(_mm256_max_epu16(m0, m1));
}

// The wide weights of w' and the form's offsets.
inline Weights wideOfOffset(const NarrowWeights& w, const OffsetForm& f) {
    const Weights prime = wideOf(w);
    const Weights offset = wideOf(f.offset);
    return {_mm256_add_epi32(prime.r0, _mm256_add_epi32(offset.r0, offset.r0)),
            _mm256_add_epi32(prime.r1, _mm256_add_epi32(offset.r1, offset.r1)),
            _mm256_add_epi32(prime.i0, _mm256_add_epi32(offset.i0, offset.i0)),
            _mm256_add_epi32(prime.i1, _mm256_add_epi32(offset.i1, offset.i1))};
}

inline NarrowWeights leakedOffset(const NarrowWeights& w, const OffsetForm& f) {
    const auto leaked = [](__m256i v, __m256i bias, __m256i shift) {
        return _mm256_sub_epi16(_mm256_sub_epi16(v, shift), _mm256_srai_epi16(_mm256_add_epi16(v, bias), 14));
    };
    return {leaked(w.w0, f.bias.w0, f.shift.w0), leaked(w.w1, f.bias.w1, f.shift.w1)};
}

// predictNarrow of the true weights: w' h plus twice 16384 g h.
inline __m128i predictOffset(const NarrowWeights& w, const OffsetForm& f, const NarrowHistory& h, int t) {
    const __m256i c0 = pairsAt(h.conjugate, t, 0), c1 = pairsAt(h.conjugate, t, 8);
    const __m256i s0 = pairsAt(h.swapped, t, 0), s1 = pairsAt(h.swapped, t, 8);
    const __m256i offI = _mm256_add_epi32(_mm256_madd_epi16(f.offset.w0, c0), _mm256_madd_epi16(f.offset.w1, c1));
    const __m256i offQ = _mm256_add_epi32(_mm256_madd_epi16(f.offset.w0, s0), _mm256_madd_epi16(f.offset.w1, s1));
    const __m256i accI = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(w.w0, c0), _mm256_madd_epi16(w.w1, c1)),
                                          _mm256_slli_epi32(offI, 1));
    const __m256i accQ = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(w.w0, s0), _mm256_madd_epi16(w.w1, s1)),
                                          _mm256_slli_epi32(offQ, 1));
    return sumsOfIQ(accI, accQ);
}

}  // namespace

int runLeakingOffsetNarrow(Weights& wide, const NarrowHistory& h, const Corrections& c, int32_t* res, int from,
                           int to, int32_t step) {
    if (largestWeight(wide) > kOffsetWeightLimit) return from;
    OffsetForm form;
    offsetFormOf(wide.r0, wide.r1, wide.i0, wide.i1, form);
    NarrowWeights w = form.w;
    __m128i s = predictOffset(w, form, h, from);
    const __m128i steps = _mm_set1_epi32(step);
    int formEnd = from + framesMovingWithin(kOffsetReach, largestWeight(wide), step);
    int t = from;
    for (; t + 1 < to; ++t) {
        if (t == formEnd) {
            const int32_t largest = refreshOffsetForm(w.w0, w.w1, form);
            w = form.w;
            if (largest > kOffsetWeightLimit) break;
            formEnd = t + framesMovingWithin(kOffsetReach, largest, step);
        }
        const __m128i e = residualsAt(h, t, s, res);
        if (_mm_cvtsi128_si64(e) == 0) {
            // Neither residual moved the weights; rare outside silence.
            s = predictOffset(w, form, h, t + 1);
            continue;
        }
        const NarrowWeights leaked = leakedOffset(w, form);
        // Lanes 0, 1 are the next frame's; 2, 3 are not used.
        s = _mm_add_epi32(predictOffset(leaked, form, h, t + 1), leakingCorrection(c, t, e));
        w = steppedNarrow(leaked, h, t, _mm_sign_epi32(steps, e));
    }
    if (t + 1 == to) {
        const __m128i e = residualsAt(h, t, s, res);
        if (_mm_cvtsi128_si64(e) != 0) w = steppedNarrow(leakedOffset(w, form), h, t, _mm_sign_epi32(steps, e));
        ++t;
    }
    wide = wideOfOffset(w, form);
    return t;
}

}  // namespace iqpush::complex16

#endif
