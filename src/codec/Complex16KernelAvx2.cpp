// Compiled with -mavx2 (see the top-level CMakeLists.txt); nothing else in the
// library is, so this file is reached only after the run-time processor check.
#if defined(__x86_64__)

#include "codec/Complex16Kernel.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "codec/PredictorMath.h"

namespace iqpush {

namespace {

constexpr int kChunkFrames = 512;

// Sum over the four 64-bit lanes of a.b for eight 32-bit lanes: even lanes
// multiply directly, odd lanes after moving them down.
inline __m256i dot8(__m256i a, __m256i b) {
    const __m256i even = _mm256_mul_epi32(a, b);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_add_epi64(even, odd);
}

// floor(|w| / 2^14) with the sign of w, per lane.
inline __m256i leak14(__m256i w) {
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(w), 14), w);
}

}  // namespace

namespace {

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

// sI = sum wR.hI - wI.hQ and sQ = sum wR.hQ + wI.hI, all products in 64 bits.
inline void predict(const Weights& w, const Window& h, int64_t& sI, int64_t& sQ) {
    const __m256i accI = _mm256_sub_epi64(_mm256_add_epi64(dot8(w.r0, h.i0), dot8(w.r1, h.i1)),
                                          _mm256_add_epi64(dot8(w.i0, h.q0), dot8(w.i1, h.q1)));
    const __m256i accQ = _mm256_add_epi64(_mm256_add_epi64(dot8(w.r0, h.q0), dot8(w.r1, h.q1)),
                                          _mm256_add_epi64(dot8(w.i0, h.i0), dot8(w.i1, h.i1)));
    // Lanes [I0+I2, I1+I3, Q0+Q2, Q1+Q3], then pairwise.
    const __m256i half = _mm256_add_epi64(_mm256_permute2x128_si256(accI, accQ, 0x20),
                                          _mm256_permute2x128_si256(accI, accQ, 0x31));
    const __m256i sums = _mm256_add_epi64(half, _mm256_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    sI = _mm256_extract_epi64(sums, 0);
    sQ = _mm256_extract_epi64(sums, 2);
}

// Weights after a frame whose residual signs give aI, aQ (each -step, 0 or
// +step), before any clamp: w + step * csgn(e) * conj(csgn(h)) - leak(w).
inline Weights updated(const Weights& w, const Window& h, int32_t aI32, int32_t aQ32) {
    const __m256i aI = _mm256_set1_epi32(aI32);
    const __m256i aQ = _mm256_set1_epi32(aQ32);
    // _mm256_sign_epi32(a, h) is a * sgn(h) per lane.
    Weights n;
    n.r0 = _mm256_add_epi32(w.r0, _mm256_add_epi32(_mm256_sign_epi32(aI, h.i0), _mm256_sign_epi32(aQ, h.q0)));
    n.r1 = _mm256_add_epi32(w.r1, _mm256_add_epi32(_mm256_sign_epi32(aI, h.i1), _mm256_sign_epi32(aQ, h.q1)));
    n.i0 = _mm256_add_epi32(w.i0, _mm256_sub_epi32(_mm256_sign_epi32(aQ, h.i0), _mm256_sign_epi32(aI, h.q0)));
    n.i1 = _mm256_add_epi32(w.i1, _mm256_sub_epi32(_mm256_sign_epi32(aQ, h.i1), _mm256_sign_epi32(aI, h.q1)));
    n.r0 = _mm256_sub_epi32(n.r0, leak14(w.r0));
    n.r1 = _mm256_sub_epi32(n.r1, leak14(w.r1));
    n.i0 = _mm256_sub_epi32(n.i0, leak14(w.i0));
    n.i1 = _mm256_sub_epi32(n.i1, leak14(w.i1));
    return n;
}

inline Weights clamped(const Weights& w) {
    const __m256i hi = _mm256_set1_epi32(static_cast<int32_t>(kWeightLimit));
    const __m256i lo = _mm256_set1_epi32(-static_cast<int32_t>(kWeightLimit));
    return {_mm256_min_epi32(_mm256_max_epi32(w.r0, lo), hi), _mm256_min_epi32(_mm256_max_epi32(w.r1, lo), hi),
            _mm256_min_epi32(_mm256_max_epi32(w.i0, lo), hi), _mm256_min_epi32(_mm256_max_epi32(w.i1, lo), hi)};
}

inline int32_t residual(int32_t x, int64_t s) {
    return static_cast<int32_t>(x - roundPrediction(s));
}

// Frame by frame with the clamp: for packets in which a weight may reach the limit.
void runClamped(Weights& w, const int32_t* bufI, const int32_t* bufQ, int32_t* res, int len, int32_t step) {
    for (int t = 0; t < len; ++t) {
        const Window h = loadWindow(bufI, bufQ, t);
        int64_t sI = 0;
        int64_t sQ = 0;
        predict(w, h, sI, sQ);
        const int32_t eI = residual(bufI[kComplex16Order + t], sI);
        const int32_t eQ = residual(bufQ[kComplex16Order + t], sQ);
        res[2 * t] = eI;
        res[2 * t + 1] = eQ;
        if ((eI | eQ) != 0) {
            w = clamped(updated(w, h, static_cast<int32_t>(signOf(eI)) * step,
                                static_cast<int32_t>(signOf(eQ)) * step));
        }
    }
}

// Sums over the 8 lanes of a and of b.
inline void sum8Pair(__m256i a, __m256i b, int32_t& sa, int32_t& sb) {
    const __m256i p = _mm256_hadd_epi32(a, b);        // a01 a23 b01 b23 | a45 a67 b45 b67
    const __m256i q = _mm256_hadd_epi32(p, p);        // a0-3 b0-3 .. | a4-7 b4-7 ..
    const __m128i r = _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    sa = _mm_cvtsi128_si32(r);
    sb = _mm_extract_epi32(r, 1);
}

// Without the clamp the next prediction is linear in this frame's update, so
// it is computed from the leaked weights while this frame's residual is still
// being found, and corrected afterwards with two small sums of the window:
//   sI' = P'I + aI A + aQ B,   sQ' = P'Q - aI B + aQ A,
// with P' the prediction of the leaked weights over the next window,
// A = sum sgn(hI) hI' + sgn(hQ) hQ' and B = sum sgn(hQ) hI' - sgn(hI) hQ'.
// This shortens the chain from one residual to the next to a few scalar steps.
void runClampFree(Weights& w, const int32_t* bufI, const int32_t* bufQ, int32_t* res, int len, int32_t step) {
    Window h = loadWindow(bufI, bufQ, 0);
    int64_t sI = 0;
    int64_t sQ = 0;
    predict(w, h, sI, sQ);
    for (int t = 0; t < len; ++t) {
        const int32_t eI = residual(bufI[kComplex16Order + t], sI);
        const int32_t eQ = residual(bufQ[kComplex16Order + t], sQ);
        res[2 * t] = eI;
        res[2 * t + 1] = eQ;
        const bool last = t + 1 == len;
        const Window next = loadWindow(bufI, bufQ, last ? t : t + 1);
        if ((eI | eQ) == 0) {
            // No update; rare outside silence.
            if (!last) {
                predict(w, next, sI, sQ);
            }
            h = next;
            continue;
        }
        const int32_t aI = static_cast<int32_t>(signOf(eI)) * step;
        const int32_t aQ = static_cast<int32_t>(signOf(eQ)) * step;
        const Weights leaked = {_mm256_sub_epi32(w.r0, leak14(w.r0)), _mm256_sub_epi32(w.r1, leak14(w.r1)),
                                _mm256_sub_epi32(w.i0, leak14(w.i0)), _mm256_sub_epi32(w.i1, leak14(w.i1))};
        if (!last) {
            int64_t pI = 0;
            int64_t pQ = 0;
            predict(leaked, next, pI, pQ);
            const __m256i a = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_sign_epi32(next.i0, h.i0), _mm256_sign_epi32(next.i1, h.i1)),
                _mm256_add_epi32(_mm256_sign_epi32(next.q0, h.q0), _mm256_sign_epi32(next.q1, h.q1)));
            const __m256i b = _mm256_sub_epi32(
                _mm256_add_epi32(_mm256_sign_epi32(next.i0, h.q0), _mm256_sign_epi32(next.i1, h.q1)),
                _mm256_add_epi32(_mm256_sign_epi32(next.q0, h.i0), _mm256_sign_epi32(next.q1, h.i1)));
            int32_t sumA = 0;
            int32_t sumB = 0;
            sum8Pair(a, b, sumA, sumB);
            sI = pI + int64_t{aI} * sumA + int64_t{aQ} * sumB;
            sQ = pQ - int64_t{aI} * sumB + int64_t{aQ} * sumA;
        }
        w = updated(w, h, aI, aQ);
        h = next;
    }
}

}  // namespace

int complex16KernelAvx2(Complex16State* state, const int16_t* values, int32_t* residuals,
                        int frames, int64_t step) {
    alignas(32) int32_t bufI[kComplex16Order + kChunkFrames];
    alignas(32) int32_t bufQ[kComplex16Order + kChunkFrames];
    for (int j = 0; j < kComplex16Order; ++j) {
        bufI[j] = state->historyI[j];
        bufQ[j] = state->historyQ[j];
    }
    Weights w = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsRe)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsRe + 8)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsIm)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsIm + 8))};
    // Each update moves a weight by at most 2 * step and the leak only pulls
    // toward zero, so when this bound holds the clamp cannot act.
    int64_t maxW = 0;
    for (int j = 0; j < kComplex16Order; ++j) {
        maxW = std::max<int64_t>(maxW, std::abs(int64_t{state->weightsRe[j]}));
        maxW = std::max<int64_t>(maxW, std::abs(int64_t{state->weightsIm[j]}));
    }
    const bool clampFree = maxW + int64_t{frames} * 2 * step <= kWeightLimit;
    const auto step32 = static_cast<int32_t>(step);

    int done = 0;
    while (done < frames) {
        const int len = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        const int16_t* in = values + 2 * done;
        for (int t = 0; t < len; ++t) {
            bufI[kComplex16Order + t] = in[2 * t];
            bufQ[kComplex16Order + t] = in[2 * t + 1];
        }
        if (clampFree) {
            runClampFree(w, bufI, bufQ, residuals + 2 * done, len, step32);
        } else {
            runClamped(w, bufI, bufQ, residuals + 2 * done, len, step32);
        }
        for (int j = 0; j < kComplex16Order; ++j) {
            bufI[j] = bufI[len + j];
            bufQ[j] = bufQ[len + j];
        }
        done += len;
    }

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsRe), w.r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsRe + 8), w.r1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsIm), w.i0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsIm + 8), w.i1);
    for (int j = 0; j < kComplex16Order; ++j) {
        state->historyI[j] = bufI[j];
        state->historyQ[j] = bufQ[j];
    }
    return frames;
}

}  // namespace iqpush

#else  // not x86-64

// No AVX2 off x86-64: the processor test says so there, and nothing calls this.
#include "codec/Complex16Kernel.h"

namespace iqpush {

int complex16KernelAvx2(Complex16State*, const int16_t*, int32_t*, int, int64_t) { return 0; }

}  // namespace iqpush

#endif
