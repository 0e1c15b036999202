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

int32_t largestValue(const int32_t* bufI, const int32_t* bufQ, int len) {
    const int count = kComplex16Order + len;
    __m256i big = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        big = _mm256_max_epi32(big, _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufI + k))));
        big = _mm256_max_epi32(big, _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bufQ + k))));
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), big);
    int32_t largest = 0;
    for (int32_t v : lanes) largest = std::max(largest, v);
    for (; k < count; ++k) largest = std::max({largest, std::abs(bufI[k]), std::abs(bufQ[k])});
    return largest;
}

void fillNarrow(const int32_t* bufI, const int32_t* bufQ, const int16_t* in, const FrameSums& sums, int len,
                NarrowHistory& h) {
    constexpr int kValues = 2 * (kComplex16Order + kChunkFrames + kChunkPad);
    for (int k = 0; k < kComplex16Order; ++k) {
        h.iq[2 * k] = static_cast<int16_t>(bufI[k]);
        h.iq[2 * k + 1] = static_cast<int16_t>(bufQ[k]);
    }
    std::memcpy(h.iq + 2 * kComplex16Order, in, 2 * static_cast<size_t>(len) * sizeof(int16_t));
    std::memset(h.iq + 2 * (kComplex16Order + len), 0,
                static_cast<size_t>(kValues - 2 * (kComplex16Order + len)) * sizeof(int16_t));
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                          4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    for (int k = 0; k < kValues; k += 16) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(h.iq + k));
        _mm256_store_si256(reinterpret_cast<__m256i*>(h.qi + k), _mm256_shuffle_epi8(v, swap));
    }
    for (int t = 0; t < len; t += 4) {
        const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.a1 + t));
        const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.b1 + t));
        const __m128i a2 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.a2 + t));
        const __m128i b2 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.b2 + t));
        const __m128i lo1 = _mm_unpacklo_epi32(a1, b1), hi1 = _mm_unpackhi_epi32(a1, b1);
        const __m128i lo2 = _mm_unpacklo_epi32(a2, b2), hi2 = _mm_unpackhi_epi32(a2, b2);
        __m128i* out = reinterpret_cast<__m128i*>(h.sums + 4 * t);
        _mm_store_si128(out, _mm_unpacklo_epi64(lo1, lo2));
        _mm_store_si128(out + 1, _mm_unpackhi_epi64(lo1, lo2));
        _mm_store_si128(out + 2, _mm_unpacklo_epi64(hi1, hi2));
        _mm_store_si128(out + 3, _mm_unpackhi_epi64(hi1, hi2));
    }
}

// The weights as pairs: i0, i1 hold (wR, -wI) of taps 0-7 and 8-15, q0, q1
// hold (wI, wR).
struct NarrowWeights {
    __m256i i0, i1, q0, q1;
};

// Lanes 0-7 of a and b (32-bit) as sixteen 16-bit values, a's first.
inline __m256i packPairs(__m256i a, __m256i b) {
    // packs works within 128-bit halves: (a0-3, b0-3, a4-7, b4-7) in 16-bit
    // lanes; the permute puts a's and b's halves back in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// Interleaves x (the even lanes) and y (the odd) for 16 taps held in two
// vectors of eight 32-bit values each: the pairs of taps 0-7 and 8-15.
inline void interleaveTaps(__m256i x0, __m256i x1, __m256i y0, __m256i y1, __m256i& lo, __m256i& hi) {
    const __m256i x = packPairs(x0, x1);  // x0..x15 in 16-bit lanes
    const __m256i y = packPairs(y0, y1);
    const __m256i a = _mm256_unpacklo_epi16(x, y);  // taps 0-3 | taps 8-11
    const __m256i b = _mm256_unpackhi_epi16(x, y);  // taps 4-7 | taps 12-15
    lo = _mm256_permute2x128_si256(a, b, 0x20);
    hi = _mm256_permute2x128_si256(a, b, 0x31);
}

inline NarrowWeights narrowOf(const Weights& w) {
    NarrowWeights n;
    const __m256i zero = _mm256_setzero_si256();
    interleaveTaps(w.r0, w.r1, _mm256_sub_epi32(zero, w.i0), _mm256_sub_epi32(zero, w.i1), n.i0, n.i1);
    interleaveTaps(w.i0, w.i1, w.r0, w.r1, n.q0, n.q1);
    return n;
}

// The even 16-bit lanes of lo (taps 0-7) and hi (taps 8-15) as 32-bit values.
inline void evenLanes(__m256i lo, __m256i hi, __m256i& taps0, __m256i& taps1) {
    // Sign-extending the even value of each pair: shift it up and back.
    taps0 = _mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16);
    taps1 = _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16);
}

inline Weights wideOf(const NarrowWeights& n) {
    Weights w;
    evenLanes(n.i0, n.i1, w.r0, w.r1);
    evenLanes(n.q0, n.q1, w.i0, w.i1);
    return w;
}

// The (I, Q) dot products of the weights over window t, in lanes 0, 1 and
// again in 2, 3.
inline __m128i predictNarrow(const NarrowWeights& w, const int16_t* iq, int t) {
    const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iq + 2 * t));
    const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iq + 2 * t + 16));
    const __m256i accI = _mm256_add_epi32(_mm256_madd_epi16(w.i0, h0), _mm256_madd_epi16(w.i1, h1));
    const __m256i accQ = _mm256_add_epi32(_mm256_madd_epi16(w.q0, h0), _mm256_madd_epi16(w.q1, h1));
    // (I01 I23 Q01 Q23 | I45 I67 Q45 Q67), then the halves and pairs.
    const __m256i pairs = _mm256_hadd_epi32(accI, accQ);
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    return _mm_hadd_epi32(halves, halves);
}

// The update of a frame whose residuals' signs times the step are a
// (lanes 0, 1: aI, aQ), as in stepped(): wR += aI sgn(hI) + aQ sgn(hQ) and
// wI += aQ sgn(hI) - aI sgn(hQ), in the pair layouts (wR, -wI) and (wI, wR).
inline NarrowWeights steppedNarrow(const NarrowWeights& w, const NarrowHistory& h, int t, __m128i a) {
    const __m256i iq0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.iq + 2 * t));
    const __m256i iq1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.iq + 2 * t + 16));
    const __m256i qi0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.qi + 2 * t));
    const __m256i qi1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.qi + 2 * t + 16));
    // 16-bit lanes (aI, aQ, aI, aQ, ...), then each pair wanted in every lane.
    const __m128i a16 = _mm_packs_epi32(a, a);
    const __m256i aII = _mm256_broadcastd_epi32(_mm_shufflelo_epi16(a16, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m256i aQQ = _mm256_broadcastd_epi32(_mm_shufflelo_epi16(a16, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m256i aQn = _mm256_sign_epi16(aQQ, _mm256_set1_epi32(0xFFFF0001));  // (aQ, -aQ)
    const __m256i aIn = _mm256_sign_epi16(aII, _mm256_set1_epi32(0x0001FFFF));  // (-aI, aI)
    // (wR, -wI) += (aI, aI) sgn(hI, hQ) + (aQ, -aQ) sgn(hQ, hI)
    // (wI, wR) += (aQ, aQ) sgn(hI, hQ) + (-aI, aI) sgn(hQ, hI)
    return {_mm256_add_epi16(w.i0, _mm256_add_epi16(_mm256_sign_epi16(aII, iq0), _mm256_sign_epi16(aQn, qi0))),
            _mm256_add_epi16(w.i1, _mm256_add_epi16(_mm256_sign_epi16(aII, iq1), _mm256_sign_epi16(aQn, qi1))),
            _mm256_add_epi16(w.q0, _mm256_add_epi16(_mm256_sign_epi16(aQQ, iq0), _mm256_sign_epi16(aIn, qi0))),
            _mm256_add_epi16(w.q1, _mm256_add_epi16(_mm256_sign_epi16(aQQ, iq1), _mm256_sign_epi16(aIn, qi1)))};
}

// The residuals of frame t in lanes 0, 1 (the others are not used), from
// the predictions s in the same lanes, written to res: residualFast in
// each lane, x - ((s + 32768 + (s < 0 ? -1 : 0)) >> 16).
inline __m128i residualsAt(const NarrowHistory& h, int t, __m128i s, int32_t* res) {
    const __m128i x = _mm_cvtepi16_epi32(
        _mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(h.iq + 2 * (kComplex16Order + t))));
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s, half), _mm_srai_epi32(s, 31)), 16);
    const __m128i e = _mm_sub_epi32(x, rounded);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(res + 2 * t), e);
    return e;
}

// What frame t's residuals e (lanes 0, 1) add to later predictions, as
// addCorrection: lanes 0, 1 the next frame's, sI += sgn(eI) A1 + sgn(eQ) B1
// and sQ += sgn(eQ) A1 - sgn(eI) B1, lanes 2, 3 the same of the lag-2 sums
// for the frame after.
inline __m128i correctionsAt(const NarrowHistory& h, int t, __m128i e) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h.sums + 4 * t));  // A1 B1 A2 B2
    const __m128i byI = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i byQ = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_add_epi32(_mm_shuffle_epi32(byQ, _MM_SHUFFLE(2, 3, 0, 1)),
                         _mm_sign_epi32(byI, _mm_setr_epi32(1, -1, 1, -1)));
}

// runLeakFree over the narrow history, the chain from one residual to the
// next kept in one vector of 32-bit lanes: (sI, sQ, aheadI, aheadQ). Every
// prediction there is the dot product of weights below 2^14 with values
// within kNarrowValueLimit, so it and its rounding stay within 32 bits
// (|s| < 2^31 - 2^19); the look-ahead of the stretch's last frame, which
// may not, is not used.
void runLeakFreeNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step) {
    NarrowWeights w = narrowOf(wide);
    const __m128i now = predictNarrow(w, h.iq, from);
    const __m128i next = predictNarrow(w, h.iq, from + 1);
    __m128i s = _mm_blend_epi32(now, next, 0b1100);
    const __m128i steps = _mm_set1_epi32(step);
    for (int t = from; t < to; ++t) {
        const __m128i e = residualsAt(h, t, s, res);
        const __m128i ahead = predictNarrow(w, h.iq, t + 2);
        s = _mm_add_epi32(_mm_blend_epi32(_mm_shuffle_epi32(s, _MM_SHUFFLE(3, 2, 3, 2)), ahead, 0b1100),
                          correctionsAt(h, t, e));
        w = steppedNarrow(w, h, t, _mm_sign_epi32(steps, e));
    }
    wide = wideOf(w);
}

// w - leak(w) in each 16-bit lane, as leakedOf(): the leak is odd, so the
// pair layouts' negated weights leak as the weights do.
inline NarrowWeights leakedNarrow(const NarrowWeights& w) {
    const auto leaked = [](__m256i v) {
        return _mm256_sub_epi16(v, _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(v), 14), v));
    };
    return {leaked(w.i0), leaked(w.i1), leaked(w.q0), leaked(w.q1)};
}

// runLeaking over the narrow history: weights within kNarrowWeightLimit,
// values within kNarrowLeakingValueLimit, so that every prediction and its
// rounding stay within 32 bits.
void runLeakingNarrow(Weights& wide, const NarrowHistory& h, int32_t* res, int from, int to, int32_t step) {
    NarrowWeights w = narrowOf(wide);
    __m128i s = predictNarrow(w, h.iq, from);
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
            s = predictNarrow(w, h.iq, t + 1);
            continue;
        }
        const NarrowWeights leaked = leakedNarrow(w);
        // Lanes 0, 1 are the next frame's; 2, 3 are not used.
        s = _mm_add_epi32(predictNarrow(leaked, h.iq, t + 1), correctionsAt(h, t, e));
        w = steppedNarrow(leaked, h, t, _mm_sign_epi32(steps, e));
    }
    wide = wideOf(w);
}

}  // namespace iqpush::complex16

#endif
