// The complex kernel's leaking stretches in 32-bit lanes (see
// Complex16ChunkAvx2.h for when a stretch may run here). Compiled with
// -mavx2 (see the top-level CMakeLists.txt), as the kernel whose stretches
// these are.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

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
    return sumsOfIQ(accI, accQ);
}

// What frame t's residuals e (lanes 0, 1) add to the next prediction, from
// its lag-1 sums.
inline __m128i correctionAt(const FrameSums& sums, int t, __m128i e) {
    return correctionsOf(_mm_unpacklo_epi32(_mm_cvtsi32_si128(sums.a1[t]), _mm_cvtsi32_si128(sums.b1[t])), e);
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
        const __m128i e = residualsOf(in + 2 * t, s, res + 2 * t);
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
