// Built with -mavx2 on x86-64; nothing here runs unless hdrWideKernels()
// said the avx2 kernel set is in use.
#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrPhases.h"

#include "core/device/rspdx/HdrKernelsAvx512.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zovizid::device::rspdx {

#if defined(__x86_64__)

namespace {

constexpr int32_t kRounding = 0x4000;

int32_t firOutput(const int16_t* x, uint32_t k, uint32_t stride, const int32_t* taps, uint32_t nTaps) {
    uint32_t sum = kRounding;  // 32 bits, wrapping as the vector lanes do
    for (uint32_t t = 0; t < nTaps; ++t) {
        sum += static_cast<uint32_t>(taps[t] * x[stride * k + nTaps - 1 - t]);
    }
    return static_cast<int32_t>(sum) >> 15;
}

// Pair i of taps, oldest first: taps[nTaps-1-2i] in the low half (it
// multiplies the older input), taps[nTaps-2-2i] (or 0) in the high half.
int32_t tapPair(const int32_t* taps, uint32_t nTaps, uint32_t i) {
    const int32_t older = taps[nTaps - 1 - 2 * i];
    const int32_t newer = 2 * i + 1 < nTaps ? taps[nTaps - 2 - 2 * i] : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(older)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(newer)) << 16);
}

}  // namespace

namespace {

inline __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
inline void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Sixteen int32 values within 16 bits, in order, as int16.
inline __m256i packInOrder(const int32_t* v) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(load(v), load(v + 8)), 0xD8);
}

}  // namespace

void hdrMix16(const int16_t* x, uint32_t n, const int32_t* c, int16_t* out) {
    if (hdrWidth() == HdrWidth::avx512) return hdrMix16Avx512(x, n, c, out);
    uint32_t k = 0;
    // vpmulhrsw gives ((c * x >> 14) + 1) >> 1, which is (c * x + 0x4000) >> 15.
    for (; k + 16 <= n; k += 16) store(out + k, _mm256_mulhrs_epi16(packInOrder(c + k), load(x + k)));
    for (; k < n; ++k) out[k] = static_cast<int16_t>((c[k] * x[k] + kRounding) >> 15);
}

namespace {

// Four blocks of eight outputs, block q's pair i reading at(i, q). Where
// at(i + period, q) is at(i, q + 1), walking each residue of i modulo the
// period lets one load serve four multiply-adds: the vector block q + 1
// needs at pair i is the one block q needed a period earlier.
template <typename At>
inline void fourBlocks(At at, const __m256i* pairs, uint32_t nPairs, uint32_t period, __m256i acc[4]) {
    for (uint32_t i0 = 0; i0 < period && i0 < nPairs; ++i0) {
        __m256i w0 = load(at(i0, 0)), w1 = load(at(i0, 1)), w2 = load(at(i0, 2)), w3 = load(at(i0, 3));
        for (uint32_t i = i0;;) {
            const __m256i p = pairs[i];
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(w0, p));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(w1, p));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(w2, p));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(w3, p));
            i += period;
            if (i >= nPairs) break;
            w0 = w1;
            w1 = w2;
            w2 = w3;
            w3 = load(at(i, 3));
        }
    }
}

inline void storeFour(int32_t* out, const __m256i acc[4]) {
    for (int q = 0; q < 4; ++q) store(out + 8 * q, _mm256_srai_epi32(acc[q], 15));
}

// Where a decimate-by-2 filter's outputs go: the 32-bit values (out), their
// saturated 16-bit copies (out16), or both, noting whether every one fitted.
struct Outputs2 {
    int32_t* out;
    int16_t* out16;
    __m256i low = _mm256_set1_epi32(0), high = _mm256_set1_epi32(0);
    bool scalarFits = true;

    // Eight outputs from at.
    void eight(uint32_t at, __m256i v) {
        if (out != nullptr) store(out + at, v);
        if (out16 == nullptr) return;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out16 + at),
                         _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        if (out == nullptr) return;
        low = _mm256_min_epi32(low, v);
        high = _mm256_max_epi32(high, v);
    }
    void one(uint32_t at, int32_t v) {
        if (out != nullptr) out[at] = v;
        if (out16 == nullptr) return;
        out16[at] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        scalarFits = scalarFits && v == out16[at];
    }
    bool fits() const {
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), low),
                                                _mm256_cmpgt_epi32(high, _mm256_set1_epi32(32767)));
        return scalarFits && _mm256_testz_si256(outside, outside);
    }
};

bool firDecimate2(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out,
                  int16_t* out16) {
    if (hdrWidth() == HdrWidth::avx512) {
        bool fits = true;
        if (hdrFirDecimate2Avx512(x, nOut, taps, nTaps, out, out16, fits)) return fits;
    }
    Outputs2 o{out, out16};
    // Pair i multiplies inputs 2k + 2i and 2k + 2i + 1, oldest first: a
    // 16-lane load from x + 2k + 2i holds those pairs for outputs k to k + 7.
    const uint32_t nPairs = (nTaps + 1) / 2;
    __m256i pairs[(kHdrMaxTaps + 1) / 2];
    for (uint32_t i = 0; i < nPairs; ++i) {
        const int32_t older = taps[nTaps - 1 - 2 * i];
        const int32_t newer = 2 * i + 1 < nTaps ? taps[nTaps - 2 - 2 * i] : 0;
        pairs[i] = _mm256_set1_epi32(
            static_cast<int32_t>(static_cast<uint16_t>(older)) |
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(newer)) << 16));
    }
    const __m256i rounding = _mm256_set1_epi32(kRounding);
    uint32_t k = 0;
    for (; k + 32 <= nOut; k += 32) {
        __m256i acc[4] = {rounding, rounding, rounding, rounding};
        const int16_t* base = x + 2 * k;
        // Eight pairs on, the same inputs serve the next block of outputs.
        fourBlocks([base](uint32_t i, uint32_t q) { return base + 2 * i + 16 * q; }, pairs, nPairs, 8, acc);
        for (uint32_t q = 0; q < 4; ++q) o.eight(k + 8 * q, _mm256_srai_epi32(acc[q], 15));
    }
    for (; k + 8 <= nOut; k += 8) {
        __m256i a = rounding;
        for (uint32_t i = 0; i < nPairs; ++i)
            a = _mm256_add_epi32(a, _mm256_madd_epi16(load(x + 2 * k + 2 * i), pairs[i]));
        o.eight(k, _mm256_srai_epi32(a, 15));
    }
    for (; k < nOut; ++k) o.one(k, firOutput(x, k, 2, taps, nTaps));
    return o.fits();
}

}  // namespace

void hdrFirDecimate2(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out) {
    firDecimate2(x, nOut, taps, nTaps, out, nullptr);
}

bool hdrFirDecimate2Narrowed(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out,
                             int16_t* out16) {
    return firDecimate2(x, nOut, taps, nTaps, out, out16);
}

void hdrFirDecimate2Saturated(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                              int16_t* out16) {
    firDecimate2(x, nOut, taps, nTaps, nullptr, out16);
}

namespace {

// plane[m] = inputs 3m + r and 3m + r + 1 as one int32, for m < length. Four
// at a time: the words holding inputs 3m .. 3m + 13 are loaded, each lane's
// two neighbouring words gathered into a 64-bit lane and shifted by 16 bits
// where its pair starts at an odd input.
void fillPairPlane(const int16_t* x, uint32_t r, uint32_t length, int32_t* plane) {
    static const int32_t kWords[3][8] = {
        {0, 1, 1, 2, 3, 4, 4, 5}, {0, 1, 2, 3, 3, 4, 5, 6}, {1, 2, 2, 3, 4, 5, 5, 6}};
    static const int64_t kShifts[3][4] = {{0, 16, 0, 16}, {16, 0, 16, 0}, {0, 16, 0, 16}};
    const __m256i words = load(kWords[r]);
    const __m256i shifts = load(kShifts[r]);
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    uint32_t m = 0;
    // The load reads inputs up to 3m + 15, within the plane's last pair.
    for (; m + 6 <= length; m += 4) {
        const __m256i pairs = _mm256_srlv_epi64(_mm256_permutevar8x32_epi32(load(x + 3 * m), words), shifts);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + m),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(pairs, low)));
    }
    for (; m < length; ++m) std::memcpy(plane + m, x + 3 * m + r, sizeof(int32_t));
}

}  // namespace

void hdrFirDecimate3(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* planes,
                     int32_t* out) {
    if (hdrWidth() == HdrWidth::avx512 && hdrFirDecimate3Avx512(x, nOut, taps, nTaps, planes, out)) return;
    if (nOut == 0) return;
    // Pair i starts at input t = 2i = 3a + r: plane r, element m + a.
    const uint32_t nPairs = nTaps / 2;
    __m256i pairs[kHdrMaxTaps / 2];
    uint32_t offsets[kHdrMaxTaps / 2];
    uint32_t used[3] = {0, 0, 0};  // elements each plane needs beyond nOut - 1
    const uint32_t planeLength = nOut + nTaps / 3 + kHdrPlanePad;
    for (uint32_t i = 0; i < nPairs; ++i) {
        pairs[i] = _mm256_set1_epi32(tapPair(taps, nTaps, i));
        const uint32_t r = (2 * i) % 3, a = (2 * i) / 3;
        offsets[i] = r * planeLength + a;
        used[r] = a + 1;
    }
    for (uint32_t r = 0; r < 3; ++r) {
        int32_t* plane = planes + r * planeLength;
        const uint32_t length = used[r] == 0 ? 0 : nOut - 1 + used[r];
        fillPairPlane(x, r, length, plane);
        // Zeros past the inputs: the last outputs, fewer than eight, run as
        // one more vector whose extra lanes read them and are dropped.
        std::fill_n(plane + length, kHdrPlanePad, 0);
    }
    const __m256i rounding = _mm256_set1_epi32(kRounding);
    uint32_t k = 0;
    for (; k + 32 <= nOut; k += 32) {
        __m256i acc[4] = {rounding, rounding, rounding, rounding};
        // Twelve pairs on (24 inputs, 8 outputs), the same plane eight elements on.
        fourBlocks([planes, &offsets, k](uint32_t i, uint32_t q) { return planes + offsets[i] + k + 8 * q; },
                   pairs, nPairs, 12, acc);
        storeFour(out + k, acc);
    }
    for (; k + 8 <= nOut; k += 8) {
        __m256i a = rounding;
        for (uint32_t i = 0; i < nPairs; ++i) {
            a = _mm256_add_epi32(a, _mm256_madd_epi16(load(planes + offsets[i] + k), pairs[i]));
        }
        store(out + k, _mm256_srai_epi32(a, 15));
    }
    if (k < nOut) {
        __m256i a = rounding;
        for (uint32_t i = 0; i < nPairs; ++i) {
            a = _mm256_add_epi32(a, _mm256_madd_epi16(load(planes + offsets[i] + k), pairs[i]));
        }
        alignas(32) int32_t last[8];
        store(last, _mm256_srai_epi32(a, 15));
        std::copy_n(last, nOut - k, out + k);
    }
}

namespace {

constexpr double kScale = 32767.0;

// Rounds four scaled values to nearest (their rounding where they are clear
// of a half); marks in doubtful the lanes within margin of a half.
inline __m128i roundFour(__m256d v, __m256d limit, __m256d& doubtful) {
    const __m256d r = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(v, r));
    doubtful = _mm256_or_pd(doubtful, _mm256_cmp_pd(off, limit, _CMP_GT_OQ));
    return _mm256_cvtpd_epi32(r);
}

// One step of the chain on four lanes, as hdrNextPhase does it.
inline __m256d nextPhases(__m256d p, __m256d step, __m256d twoPi) {
    const __m256d q = _mm256_add_pd(p, step);
    return _mm256_blendv_pd(q, _mm256_sub_pd(q, twoPi), _mm256_cmp_pd(q, twoPi, _CMP_GE_OQ));
}

// Lanes equal bit for bit.
inline __m256i sameBits(__m256d a, __m256d b) {
    return _mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b));
}

}  // namespace

uint32_t hdrGuessedPhases(double* p, uint32_t from, uint32_t n, double step, uint32_t lag, double& lagStep) {
    if (hdrWidth() == HdrWidth::avx512) return hdrGuessedPhasesAvx512(p, from, n, step, lag, lagStep);
    const __m256d steps = _mm256_set1_pd(step);
    const __m256d twoPi = _mm256_set1_pd(2.0 * std::numbers::pi);
    __m256d across = _mm256_set1_pd(lagStep);
    const double* back = p - lag;  // back[k]: the phase lag samples before p[k]
    uint32_t guessed = 0;
    uint32_t k = from;
    // The phase before the group, in a register: read back from the group's
    // wide store it would wait for the store to finish.
    __m256d last = _mm256_set1_pd(p[k - 1]);
    for (; k + 8 <= n; k += 8) {
        const __m256d g0 = _mm256_add_pd(_mm256_loadu_pd(back + k), across);
        const __m256d g1 = _mm256_add_pd(_mm256_loadu_pd(back + k + 4), across);
        // Each guess's predecessor: the phase before the group, then the guesses.
        const __m256d before0 = _mm256_blend_pd(_mm256_permute4x64_pd(g0, 0x90), last, 0x1);
        const __m256d before1 =
            _mm256_blend_pd(_mm256_permute4x64_pd(g1, 0x90), _mm256_permute4x64_pd(g0, 0xFF), 0x1);
        const __m256i same = _mm256_and_si256(sameBits(nextPhases(before0, steps, twoPi), g0),
                                              sameBits(nextPhases(before1, steps, twoPi), g1));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(same)) == 0xF) {
            _mm256_storeu_pd(p + k, g0);
            _mm256_storeu_pd(p + k + 4, g1);
            last = _mm256_permute4x64_pd(g1, 0xFF);
            guessed += 8;
            continue;
        }
        for (uint32_t j = 0; j < 8; ++j) p[k + j] = hdrNextPhase(p[k + j - 1], step);
        lagStep = p[k + 7] - back[k + 7];
        across = _mm256_set1_pd(lagStep);
        last = _mm256_set1_pd(p[k + 7]);
    }
    for (; k < n; ++k) p[k] = hdrNextPhase(p[k - 1], step);
    return guessed;
}

bool hdrOscillatorChunk(const double* phases, const double* turnCos, const double* turnSin, double rotCos,
                        double rotSin, double margin, int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n) {
    // Four vectors each of cosines and sines: the rotation's latency is then
    // spread over sixteen samples.
    constexpr uint32_t kVectors = kHdrAvx2Lanes / 4;
    // One sine and cosine per chunk: the other lanes are the first turned.
    alignas(32) double lanesCos[kHdrAvx2Lanes], lanesSin[kHdrAvx2Lanes];
    hdrTurnedPhasors(phases[0], turnCos, turnSin, kHdrAvx2Lanes, lanesCos, lanesSin);
    __m256d c[kVectors], s[kVectors];
    for (uint32_t v = 0; v < kVectors; ++v) {
        c[v] = _mm256_load_pd(lanesCos + 4 * v);
        s[v] = _mm256_load_pd(lanesSin + 4 * v);
    }
    const __m256d rc = _mm256_set1_pd(rotCos), rs = _mm256_set1_pd(rotSin);
    const __m256d limit = _mm256_set1_pd(0.5 - margin);
    __m256d doubtful = _mm256_setzero_pd();
    uint32_t k = 0;
    for (; k + kHdrAvx2Lanes <= n; k += kHdrAvx2Lanes) {
        for (uint32_t v = 0; v < kVectors; ++v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cosQ15 + k + 4 * v),
                             roundFour(c[v], limit, doubtful));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(minusSinQ15 + k + 4 * v),
                             roundFour(s[v], limit, doubtful));
            // (c, -s) turns the other way round: c' = c rc + (-s) rs, (-s)' = (-s) rc - c rs.
            const __m256d nc = _mm256_add_pd(_mm256_mul_pd(c[v], rc), _mm256_mul_pd(s[v], rs));
            s[v] = _mm256_sub_pd(_mm256_mul_pd(s[v], rc), _mm256_mul_pd(c[v], rs));
            c[v] = nc;
        }
    }
    // The last few from the lanes as they stand.
    for (uint32_t v = 0; v < kVectors; ++v) {
        _mm256_store_pd(lanesCos + 4 * v, c[v]);
        _mm256_store_pd(lanesSin + 4 * v, s[v]);
    }
    const bool clear = _mm256_movemask_pd(doubtful) == 0;
    return hdrRoundLeftover(lanesCos, lanesSin, n - k, margin, cosQ15 + k, minusSinQ15 + k) && clear;
}

bool hdrNarrowExact(const int32_t* x, uint32_t n, int16_t* out) {
    if (hdrWidth() == HdrWidth::avx512) return hdrNarrowExactAvx512(x, n, out);
    __m256i low = _mm256_set1_epi32(-32768), high = _mm256_set1_epi32(32767);
    __m256i outside = _mm256_setzero_si256();
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = load(x + k), b = load(x + k + 8);
        outside = _mm256_or_si256(outside,
                                  _mm256_or_si256(_mm256_cmpgt_epi32(a, high), _mm256_cmpgt_epi32(low, a)));
        outside = _mm256_or_si256(outside,
                                  _mm256_or_si256(_mm256_cmpgt_epi32(b, high), _mm256_cmpgt_epi32(low, b)));
        store(out + k, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    if (!_mm256_testz_si256(outside, outside)) return false;
    for (; k < n; ++k) {
        if (x[k] < -32768 || x[k] > 32767) return false;
        out[k] = static_cast<int16_t>(x[k]);
    }
    return true;
}

#else

void hdrMix16(const int16_t*, uint32_t, const int32_t*, int16_t*) {}
void hdrFirDecimate2(const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*) {}
bool hdrFirDecimate2Narrowed(const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*, int16_t*) {
    return false;
}
void hdrFirDecimate2Saturated(const int16_t*, uint32_t, const int32_t*, uint32_t, int16_t*) {}
bool hdrNarrowExact(const int32_t*, uint32_t, int16_t*) {
    return false;
}
bool hdrOscillatorChunk(const double*, const double*, const double*, double, double, double, int32_t*,
                        int32_t*, uint32_t) {
    return false;
}
uint32_t hdrGuessedPhases(double* p, uint32_t from, uint32_t n, double step, uint32_t, double&) {
    for (uint32_t k = from; k < n; ++k) p[k] = hdrNextPhase(p[k - 1], step);
    return 0;
}
void hdrFirDecimate3(const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*, int32_t*) {}

#endif

}  // namespace zovizid::device::rspdx
