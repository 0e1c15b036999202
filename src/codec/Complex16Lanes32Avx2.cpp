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

// The leak over frames in which no weight changes sign, or, where one may,
// it stays within +-8191 and so does not leak: floor(|w| / 2^14) with the
// sign of w is then (w + bias) >> 14 (an arithmetic shift), the bias 0 for
// a weight that stays >= 0, 2^14 - 1 for one that stays <= 0 and 2^13 for
// one within +-8191. Three operations per vector instead of four, on the
// chain from one frame's weights to the next.
struct LeakBias {
    __m256i r0, r1, i0, i1;
};

constexpr int32_t kBiasNegative = (1 << 14) - 1;
constexpr int32_t kBiasSmall = 1 << 13;
// A weight that starts at least this far from zero keeps its sign; one
// that starts nearer stays within +-8191: each moves by at most this much
// over the frames a bias is used for.
constexpr int32_t kBiasReach = 1 << 12;

inline __m256i biasOf(__m256i w) {
    const __m256i positive = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(kBiasReach - 1));
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_set1_epi32(1 - kBiasReach), w);
    const __m256i small = _mm256_andnot_si256(_mm256_or_si256(positive, negative), _mm256_set1_epi32(kBiasSmall));
    return _mm256_or_si256(small, _mm256_and_si256(negative, _mm256_set1_epi32(kBiasNegative)));
}

// Out of line, the weights passed in registers: its constants, needed once
// per many frames, would otherwise take vector registers from the loop for
// good, and a reference to the loop's weights would keep them in memory.
[[gnu::noinline]] void findBiases(__m256i r0, __m256i r1, __m256i i0, __m256i i1, LeakBias& b) {
    b = {biasOf(r0), biasOf(r1), biasOf(i0), biasOf(i1)};
}

// w - leak(w) per lane, through the stretch's biases.
inline Weights leakedBy(const Weights& w, const LeakBias& b) {
    const auto leaked = [](__m256i v, __m256i bias) {
        return _mm256_sub_epi32(v, _mm256_srai_epi32(_mm256_add_epi32(v, bias), 14));
    };
    return {leaked(w.r0, b.r0), leaked(w.r1, b.r1), leaked(w.i0, b.i0), leaked(w.i1, b.i1)};
}

}  // namespace

// As runLeaking of the kernel: each prediction found from the leaked weights
// while the residual before it is still being found, and corrected after;
// the chain from one residual to the next kept in one vector.
void runLeakingLanes32(Weights& weights, const int32_t* bufI, const int32_t* bufQ, const int16_t* in,
                       const Corrections& corrections, int32_t* res, int from, int to, int32_t step) {
    // A copy the loop can keep in registers: through the reference every
    // frame's weights would go to memory and back, on the chain.
    Weights w = weights;
    __m128i s = predictLanes32(w, loadWindow(bufI, bufQ, from));
    const __m128i steps = _mm_set1_epi32(step);
    LeakBias bias{};
    int biasEnd = from;
    const auto stepOf = [&](int t, __m128i e, const Weights& leaked) {
        const __m128i a = _mm_sign_epi32(steps, e);
        return stepped(leaked, loadWindow(bufI, bufQ, t), _mm256_broadcastd_epi32(a),
                       _mm256_broadcastd_epi32(_mm_shuffle_epi32(a, _MM_SHUFFLE(1, 1, 1, 1))));
    };
    // Every frame but the last, whose weights predict no frame here.
    for (int t = from; t + 1 < to; ++t) {
        if (t == biasEnd) {
            findBiases(w.r0, w.r1, w.i0, w.i1, bias);
            biasEnd = t + framesMovingWithin(kBiasReach, largestWeight(w), step);
        }
        const __m128i e = residualsOf(in + 2 * t, s, res + 2 * t);
        if (_mm_cvtsi128_si64(e) == 0) {
            // Neither residual moved the weights; rare outside silence.
            s = predictLanes32(w, loadWindow(bufI, bufQ, t + 1));
            continue;
        }
        const Weights leaked = leakedBy(w, bias);
        // Lanes 0, 1 are the next frame's; 2, 3 are not used.
        s = _mm_add_epi32(predictLanes32(leaked, loadWindow(bufI, bufQ, t + 1)), leakingCorrection(corrections, t, e));
        w = stepOf(t, e, leaked);
    }
    const int last = to - 1;
    const __m128i e = residualsOf(in + 2 * last, s, res + 2 * last);
    if (_mm_cvtsi128_si64(e) != 0) w = stepOf(last, e, leakedOf(w));
    weights = w;
}

}  // namespace iqpush::complex16

#endif
