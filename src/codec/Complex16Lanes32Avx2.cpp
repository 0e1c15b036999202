// The complex kernel's leaking stretches in 32-bit lanes (see
// Complex16ChunkAvx2.h for when a stretch may run here). Compiled with
// -mavx2 (see the top-level CMakeLists.txt), as the kernel whose stretches
// these are.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "codec/Complex16ChunkAvx2.h"

namespace iqpush::complex16 {

namespace {

// The (I, Q) dot products of the weights over window h, in lanes 0, 1 and
// again in 2, 3, each product and sum modulo 2^32.
inline __m128i predictLanes32(const Weights& w, const Window& h) {
    const __m256i accI = _mm256_sub_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(w.r0, h.i0), _mm256_mullo_epi32(w.r1, h.i1)),
        _mm256_add_epi32(_mm256_mullo_epi32(w.i0, h.q0), _mm256_mullo_epi32(w.i1, h.q1)));
    const __m256i accQ = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(w.r0, h.q0), _mm256_mullo_epi32(w.r1, h.q1)),
        _mm256_add_epi32(_mm256_mullo_epi32(w.i0, h.i0), _mm256_mullo_epi32(w.i1, h.i1)));
    // (I01 I23 Q01 Q23 | I45 I67 Q45 Q67), then the halves and pairs.
    const __m256i pairs = _mm256_hadd_epi32(accI, accQ);
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    return _mm_hadd_epi32(halves, halves);
}

// The residuals of frame t in lanes 0, 1 from the predictions s there,
// written to res: x - ((s + 32768 + (s < 0 ? -1 : 0)) >> 16), rounding
// half away from zero.
inline __m128i residualsAt(const int16_t* in, int t, __m128i s, int32_t* res) {
    int32_t pair = 0;
    std::memcpy(&pair, in + 2 * t, sizeof pair);
    const __m128i x = _mm_cvtepi16_epi32(_mm_cvtsi32_si128(pair));
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s, half), _mm_srai_epi32(s, 31)), 16);
    const __m128i e = _mm_sub_epi32(x, rounded);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(res + 2 * t), e);
    return e;
}

// What frame t's residuals e (lanes 0, 1) add to the next prediction:
// sI += sgn(eI) A + sgn(eQ) B and sQ += sgn(eQ) A - sgn(eI) B, for the
// frame's lag-1 sums A, B (which carry the step).
inline __m128i correctionAt(const FrameSums& sums, int t, __m128i e) {
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(sums.a1[t]), _mm_cvtsi32_si128(sums.b1[t]));  // A B
    const __m128i byI = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i byQ = _mm_sign_epi32(v, _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_add_epi32(_mm_shuffle_epi32(byQ, _MM_SHUFFLE(2, 3, 0, 1)),
                         _mm_sign_epi32(byI, _mm_setr_epi32(1, -1, 1, -1)));
}

}  // namespace

// As runLeaking of the kernel: each prediction found from the leaked weights
// while the residual before it is still being found, and corrected after;
// the chain from one residual to the next kept in one vector.
void runLeakingLanes32(Weights& weights, const int32_t* bufI, const int32_t* bufQ, const int16_t* in,
                       const FrameSums& sums, int32_t* res, int from, int to, int32_t step) {
    // A copy the loop can keep in registers: through the reference every
    // frame's weights would go to memory and back, on the chain.
    Weights w = weights;
    __m128i s = predictLanes32(w, loadWindow(bufI, bufQ, from));
    const __m128i steps = _mm_set1_epi32(step);
    for (int t = from; t < to; ++t) {
        const __m128i e = residualsAt(in, t, s, res);
        const bool moved = _mm_cvtsi128_si64(e) != 0;  // either residual
        const __m128i a = _mm_sign_epi32(steps, e);
        const __m256i aI = _mm256_broadcastd_epi32(a);
        const __m256i aQ = _mm256_broadcastd_epi32(_mm_shuffle_epi32(a, _MM_SHUFFLE(1, 1, 1, 1)));
        if (t + 1 == to) {
            if (moved) w = stepped(leakedOf(w), loadWindow(bufI, bufQ, t), aI, aQ);
            break;
        }
        if (!moved) {
            // No update; rare outside silence.
            s = predictLanes32(w, loadWindow(bufI, bufQ, t + 1));
            continue;
        }
        const Weights leaked = leakedOf(w);
        // Lanes 0, 1 are the next frame's; 2, 3 are not used.
        s = _mm_add_epi32(predictLanes32(leaked, loadWindow(bufI, bufQ, t + 1)), correctionAt(sums, t, e));
        w = stepped(leaked, loadWindow(bufI, bufQ, t), aI, aQ);
    }
    weights = w;
}

}  // namespace iqpush::complex16

#endif
