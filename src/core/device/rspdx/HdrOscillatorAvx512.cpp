// Built with -mavx512f -mavx512dq on x86-64: the oscillator's phases and values eight
// doubles a vector. Runs only where the HDR kernels run at the avx512 width.
#include <cmath>
#include <numbers>

#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrKernelsAvx512.h"
#include "core/device/rspdx/HdrPhases.h"

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's 512-bit intrinsics start from an undefined vector it then warns about.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace zovizid::device::rspdx {

#if defined(__x86_64__)

namespace {

// The phase one step on from each lane's, as hdrNextPhase takes it.
inline __m512d nextPhases(__m512d p, __m512d step, __m512d twoPi) {
    const __m512d q = _mm512_add_pd(p, step);
    return _mm512_mask_sub_pd(q, _mm512_cmp_pd_mask(q, twoPi, _CMP_GE_OQ), q, twoPi);
}

// The lanes where each guess is one step on from its predecessor: lane 7 of
// `before` for lane 0, else the guess in the lane below. Compared bit for
// bit, so that a zero of the other sign would not pass.
inline __mmask8 confirmed(__m512d guess, __m512d before, __m512d step, __m512d twoPi) {
    const __m512i prior = _mm512_alignr_epi64(_mm512_castpd_si512(guess), _mm512_castpd_si512(before), 7);
    const __m512d next = nextPhases(_mm512_castsi512_pd(prior), step, twoPi);
    return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(next), _mm512_castpd_si512(guess));
}

}  // namespace

uint32_t hdrGuessedPhasesAvx512(double* p, uint32_t from, uint32_t n, double step, uint32_t lag,
                                double& lagStep) {
    const __m512d steps = _mm512_set1_pd(step);
    const __m512d twoPi = _mm512_set1_pd(2.0 * std::numbers::pi);
    __m512d across = _mm512_set1_pd(lagStep);
    const double* back = p - lag;  // back[k]: the phase lag samples before p[k]
    uint32_t guessed = 0;
    // Groups start at multiples of eight, so that their stores stay within
    // a cache line where p is aligned; the first and last may be partial.
    uint32_t k = from & ~7u;
    // Lane 7 holds the phase before the group, in a register: read back from
    // the group's wide store it would wait for the store to finish.
    __m512d last = _mm512_set1_pd(p[static_cast<int32_t>(k) - 1]);
    // Steps lanes lo .. hi - 1 of the group at k one at a time, after a wrong guess.
    const auto step8 = [&](uint32_t lo, uint32_t hi) {
        for (uint32_t j = lo; j < hi; ++j) p[k + j] = hdrNextPhase(p[k + j - 1], step);
        if (hi < 8) return;
        lagStep = p[k + 7] - back[k + 7];
        across = _mm512_set1_pd(lagStep);
        last = _mm512_set1_pd(p[k + 7]);
    };
    // A partial group, lanes lo .. hi - 1.
    const auto partial = [&](uint32_t lo, uint32_t hi) {
        const __mmask8 wanted = static_cast<__mmask8>((0xFFu << lo) & (0xFFu >> (8 - hi)));
        __m512d g = _mm512_add_pd(_mm512_loadu_pd(back + k), across);
        // The lanes before lo hold the phases already known.
        g = _mm512_mask_loadu_pd(g, static_cast<__mmask8>((1u << lo) - 1), p + k);
        if ((confirmed(g, last, steps, twoPi) & wanted) != wanted) return step8(lo, hi);
        _mm512_mask_storeu_pd(p + k, wanted, g);
        last = g;
        guessed += hi - lo;
    };
    if (k < from) {
        partial(from - k, n - k < 8 ? n - k : 8);
        k += 8;
    }
    // Two groups a step, with one test for both.
    for (; k + 16 <= n; k += 16) {
        const __m512d g0 = _mm512_add_pd(_mm512_loadu_pd(back + k), across);
        const __m512d g1 = _mm512_add_pd(_mm512_loadu_pd(back + k + 8), across);
        if ((confirmed(g0, last, steps, twoPi) & confirmed(g1, g0, steps, twoPi)) == 0xFF) {
            _mm512_store_pd(p + k, g0);
            _mm512_store_pd(p + k + 8, g1);
            last = g1;
            guessed += 16;
            continue;
        }
        if (confirmed(g0, last, steps, twoPi) == 0xFF) {
            _mm512_store_pd(p + k, g0);
            last = g0;
            guessed += 8;
        } else {
            step8(0, 8);
        }
        k += 8;
        partial(0, 8);
        k -= 8;
    }
    for (; k < n; k += 8) partial(0, n - k < 8 ? n - k : 8);
    return guessed;
}

bool hdrOscillatorChunkAvx512(const double* phases, const double* turnCos, const double* turnSin,
                              double rotCos, double rotSin, double margin, int32_t* cosQ15,
                              int32_t* minusSinQ15, uint32_t n) {
    // Four vectors each of cosines and sines: the rotation's latency is then
    // spread over 32 samples.
    constexpr uint32_t kVectors = kHdrAvx512Lanes / 8;
    // One sine and cosine per chunk: the other lanes are the first turned.
    alignas(64) double lanesCos[kHdrAvx512Lanes], lanesSin[kHdrAvx512Lanes];
    hdrTurnedPhasors(phases[0], turnCos, turnSin, kHdrAvx512Lanes, lanesCos, lanesSin);
    __m512d c[kVectors], s[kVectors];
    for (uint32_t v = 0; v < kVectors; ++v) {
        c[v] = _mm512_load_pd(lanesCos + 8 * v);
        s[v] = _mm512_load_pd(lanesSin + 8 * v);
    }
    const __m512d rc = _mm512_set1_pd(rotCos), rs = _mm512_set1_pd(rotSin);
    // The farthest any value lies from its rounding; doubtful past 0.5 - margin.
    __m512d farthest = _mm512_setzero_pd();
    constexpr int kLargerMagnitude = 0x0B;  // the operand of larger magnitude, its sign cleared
    uint32_t k = 0;
    for (; k + kHdrAvx512Lanes <= n; k += kHdrAvx512Lanes) {
        for (uint32_t v = 0; v < kVectors; ++v) {
            // Each value rounded, and its distance from that rounding.
            constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(cosQ15 + k + 8 * v),
                                _mm512_cvt_roundpd_epi32(c[v], kNearest));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(minusSinQ15 + k + 8 * v),
                                _mm512_cvt_roundpd_epi32(s[v], kNearest));
            farthest = _mm512_range_pd(farthest, _mm512_reduce_pd(c[v], kNearest), kLargerMagnitude);
            farthest = _mm512_range_pd(farthest, _mm512_reduce_pd(s[v], kNearest), kLargerMagnitude);
            // (c, -s) turns the other way round: c' = c rc + (-s) rs, (-s)' = (-s) rc - c rs.
            const __m512d nc = _mm512_fmadd_pd(c[v], rc, _mm512_mul_pd(s[v], rs));
            s[v] = _mm512_fmsub_pd(s[v], rc, _mm512_mul_pd(c[v], rs));
            c[v] = nc;
        }
    }
    const bool clear = _mm512_cmp_pd_mask(farthest, _mm512_set1_pd(0.5 - margin), _CMP_GT_OQ) == 0;
    // The last few from the lanes as they stand.
    for (uint32_t v = 0; v < kVectors; ++v) {
        _mm512_store_pd(lanesCos + 8 * v, c[v]);
        _mm512_store_pd(lanesSin + 8 * v, s[v]);
    }
    return hdrRoundLeftover(lanesCos, lanesSin, n - k, margin, cosQ15 + k, minusSinQ15 + k) && clear;
}

#else

bool hdrOscillatorChunkAvx512(const double*, const double*, const double*, double, double, double, int32_t*,
                              int32_t*, uint32_t) {
    return false;
}

#endif

}  // namespace zovizid::device::rspdx
