// The sse2 kernel set: 128-bit vectors, which every x86-64 processor has.
// Each slot gives the scalar set's results bit for bit; the samples after the
// last whole vector run the reference arithmetic of KernelReference.h.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "core/dsp/FirPlan.h"
#include "core/dsp/KernelReference.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {

namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

inline std::int32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// int32 lanes times int32 lanes, low 32 bits: SSE2 has only the 32x32->64
// multiply of the even lanes, so the odd lanes go through it shifted down.
inline __m128i mulLo32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// Sign-extends the low or high four int16 lanes to int32.
inline __m128i widenLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widenHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// ---- unpack -------------------------------------------------------------------

void unpackWords16(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    std::uint32_t k = 0;
    for (; k + 8 <= 252; k += 8) {
        const __m128i a = _mm_slli_epi16(load(payload + 4 * k), 2);
        const __m128i b = _mm_slli_epi16(load(payload + 4 * k + 16), 2);
        const __m128i ia = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i ib = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        store(i + k, _mm_packs_epi32(ia, ib));
        store(q + k, _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
    }
    ref::unpackWords16(payload, k, 252, i, q);
}

void unpackPacked12(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    ref::unpackPacked12(packet + kPacketHeaderBytes, 0, 336, i, q);
}

void unpackPacked10(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    for (std::uint32_t group = 0; group < 96; ++group) {
        ref::unpackPacked10Group(packet + kPacketHeaderBytes, group, i, q);
    }
}

void unpackBytes8(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (std::uint32_t k = 0; k < 504; k += 8) {
        const __m128i v = load(payload + 2 * k);
        store(i + k, _mm_slli_epi16(v, 8));
        store(q + k, _mm_and_si128(v, high));
    }
}

void unpackReal16(const std::uint8_t* packet, std::int16_t* i, std::int16_t*) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    for (std::uint32_t k = 0; k < 504; k += 8) {
        store(i + k, _mm_slli_epi16(load(payload + 2 * k), 2));
    }
}

// ---- iqCorrect ----------------------------------------------------------------

// Bits 15 to 30 of the 32-bit products: the low 16 bits of (v * g) >> 15.
inline __m128i gainMul(__m128i v, __m128i g) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(v, g), 1), _mm_srli_epi16(_mm_mullo_epi16(v, g), 15));
}

// Adds |v| of eight int16 lanes, as unsigned 16-bit values, into four int32 lanes.
inline __m128i addMagnitudes(__m128i acc, __m128i v) {
    const __m128i mag = _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    const __m128i lo = _mm_and_si128(mag, _mm_set1_epi32(0xFFFF));
    return _mm_add_epi32(acc, _mm_add_epi32(lo, _mm_srli_epi32(mag, 16)));
}

// The 45-degree rotation of interleaved (I, Q) pairs, saturated to int16.
inline __m128i rotate(__m128i pairsLo, __m128i pairsHi, __m128i coefficients) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(pairsLo, coefficients), 15),
                           _mm_srai_epi32(_mm_madd_epi16(pairsHi, coefficients), 15));
}

template <int M0, int M1>
void iqCorrectModes(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
                    const std::int32_t* gains, IqStats* stats) {
    const __m128i g0 = _mm_set1_epi16(static_cast<short>(gains[0]));
    const __m128i g1 = _mm_set1_epi16(static_cast<short>(gains[1]));
    const __m128i toI = _mm_set1_epi32(static_cast<std::int32_t>((0xFFFFu - ref::kRotation + 1) << 16) |
                                       ref::kRotation);  // (23170, -23170)
    const __m128i toQ = _mm_set1_epi32((ref::kRotation << 16) | ref::kRotation);
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i vi = load(i + k);
        __m128i vq = load(q + k);
        if constexpr (M0 == 1) {
            vi = gainMul(vi, g0);
        } else if constexpr (M0 == 2) {
            vq = gainMul(vq, g0);
        }
        acc[0] = addMagnitudes(acc[0], vi);
        acc[1] = addMagnitudes(acc[1], vq);
        const __m128i lo = _mm_unpacklo_epi16(vi, vq);
        const __m128i hi = _mm_unpackhi_epi16(vi, vq);
        vi = rotate(lo, hi, toI);
        vq = rotate(lo, hi, toQ);
        if constexpr (M1 == 1) {
            vi = gainMul(vi, g1);
        } else if constexpr (M1 == 2) {
            vq = gainMul(vq, g1);
        }
        acc[2] = addMagnitudes(acc[2], vi);
        acc[3] = addMagnitudes(acc[3], vq);
        store(i + k, vi);
        store(q + k, vq);
    }
    std::uint32_t sums[4];
    for (int s = 0; s < 4; ++s) {
        sums[s] = static_cast<std::uint32_t>(horizontalSum(acc[s]));
    }
    ref::iqCorrectRange(i, q, k, n, modes, gains, sums);
    ref::storeIqSums(sums, stats);
}

// Entry 3 * m0 + m1, a mode counting as 1 (scale I), 2 (scale Q) or 0 (none).
constexpr IqCorrectKernel iqCorrectKernels[9] = {
    iqCorrectModes<0, 0>, iqCorrectModes<0, 1>, iqCorrectModes<0, 2>,
    iqCorrectModes<1, 0>, iqCorrectModes<1, 1>, iqCorrectModes<1, 2>,
    iqCorrectModes<2, 0>, iqCorrectModes<2, 1>, iqCorrectModes<2, 2>,
};

void iqCorrect(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
               const std::int32_t* gains, IqStats* stats) {
    ref::iqCorrectDispatch(iqCorrectKernels, i, q, n, modes, gains, stats);
}

// ---- firDecimate --------------------------------------------------------------

constexpr std::uint32_t kFirLanes = 4;

inline __m128i termInput(const std::int32_t* base, const FirTerm& t, std::uint32_t j) {
    __m128i v = load(base + t.offA + j);
    if (t.offB >= 0) {
        v = _mm_add_epi32(v, load(base + t.offB + j));
    }
    return v;
}

// Outputs [from, to) of a chunk whose output 0 reads base at the terms' offsets.
std::uint32_t firVectorOutputs(const std::int32_t* base, const FirTerm* terms, std::uint32_t nTerms,
                               std::uint32_t count, __m128i shift, std::int32_t* out) {
    const __m128i rounding = _mm_set1_epi32(ref::kRoundingAddend);
    std::uint32_t j = 0;
    for (; j + 2 * kFirLanes <= count; j += 2 * kFirLanes) {
        __m128i acc0 = rounding;
        __m128i acc1 = rounding;
        for (std::uint32_t e = 0; e < nTerms; ++e) {
            const __m128i tap = _mm_set1_epi32(terms[e].tap);
            acc0 = _mm_add_epi32(acc0, mulLo32(termInput(base, terms[e], j), tap));
            acc1 = _mm_add_epi32(acc1, mulLo32(termInput(base, terms[e], j + kFirLanes), tap));
        }
        store(out + j, _mm_sra_epi32(acc0, shift));
        store(out + j + kFirLanes, _mm_sra_epi32(acc1, shift));
    }
    for (; j + kFirLanes <= count; j += kFirLanes) {
        __m128i acc = rounding;
        for (std::uint32_t e = 0; e < nTerms; ++e) {
            acc = _mm_add_epi32(acc, mulLo32(termInput(base, terms[e], j), _mm_set1_epi32(terms[e].tap)));
        }
        store(out + j, _mm_sra_epi32(acc, shift));
    }
    return j;
}

// One output as a dot product over the taps, four taps per step.
std::int32_t firDotOutput(const std::int32_t* x, std::uint32_t i, std::uint32_t stride, const std::int32_t* taps,
                          std::uint32_t nTaps, std::uint32_t shift) {
    const std::int32_t* newest = x + static_cast<std::int64_t>(i) * stride;
    __m128i acc = _mm_setzero_si128();
    std::uint32_t k = 0;
    for (; k + kFirLanes <= nTaps; k += kFirLanes) {
        // x[newest - k - 3 .. newest - k], reversed to line up with taps[k .. k + 3].
        const __m128i in = _mm_shuffle_epi32(load(newest - k - 3), 0x1B);
        acc = _mm_add_epi32(acc, mulLo32(in, load(taps + k)));
    }
    std::uint32_t sum = static_cast<std::uint32_t>(horizontalSum(acc));
    return ref::firRound(ref::firPartialSum(newest, taps, k, nTaps, sum), shift);
}

// ---- 16-bit multiply-adds (see FirMaddPair) ----

// Narrows n int32 values to int16; false when one does not fit.
bool narrowExact(const std::int32_t* in, std::uint32_t n, std::int16_t* out) {
    __m128i mismatch = _mm_setzero_si128();
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i a = load(in + k);
        const __m128i b = load(in + k + 4);
        const __m128i packed = _mm_packs_epi32(a, b);
        mismatch = _mm_or_si128(mismatch, _mm_xor_si128(widenLo(packed), a));
        mismatch = _mm_or_si128(mismatch, _mm_xor_si128(widenHi(packed), b));
        store(out + k, packed);
    }
    bool fits = _mm_movemask_epi8(_mm_cmpeq_epi32(mismatch, _mm_setzero_si128())) == 0xFFFF;
    for (; k < n; ++k) {
        fits = fits && in[k] >= -32768 && in[k] <= 32767;
        out[k] = static_cast<std::int16_t>(in[k]);
    }
    return fits;
}

std::uint32_t firMaddOutputs(const std::int16_t* base, const FirMaddPair* pairs, std::uint32_t nPairs,
                             std::uint32_t count, __m128i shift, std::int32_t* out) {
    const __m128i rounding = _mm_set1_epi32(ref::kRoundingAddend);
    __m128i taps[kFirFastMaxTaps];
    for (std::uint32_t e = 0; e < nPairs; ++e) {
        taps[e] = _mm_set1_epi32(pairs[e].taps);
    }
    std::uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m128i lo = rounding;
        __m128i hi = rounding;
        for (std::uint32_t e = 0; e < nPairs; ++e) {
            const __m128i a = load(base + pairs[e].offA + j);
            const __m128i b = load(base + pairs[e].offB + j);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[e]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[e]));
        }
        store(out + j, _mm_sra_epi32(lo, shift));
        store(out + j + 4, _mm_sra_epi32(hi, shift));
    }
    return j;
}

// Narrows what a chunk's outputs read: each plane's filled part (for
// stride 1 the one run of samples). False when a value does not fit.
bool narrowChunk(const std::int32_t* base, std::uint32_t stride, std::uint32_t length, std::int16_t* narrowed) {
    if (stride == 1) {
        return narrowExact(base, length, narrowed);
    }
    bool fits = true;
    for (std::uint32_t p = 0; p < stride && fits; ++p) {
        fits = narrowExact(base + p * kFirPlaneLength, length, narrowed + p * kFirPlaneLength);
    }
    return fits;
}

// The narrowed inputs of one chunk: for stride 1 the samples from the oldest
// the first output reads; for larger strides the phase planes.
constexpr std::uint32_t kNarrowLength = kFirFastMaxStride * kFirPlaneLength;
static_assert(kNarrowLength >= kFirChunkOutputs + kFirFastMaxTaps);

void firDecimateKept(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                     std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out, FirTermCache& cache) {
    if (stride < 1 || stride > kFirFastMaxStride || nTaps > kFirFastMaxTaps || nTaps == 0 || nOut < kFirLanes) {
        for (std::uint32_t i = 0; i < nOut; ++i) {
            out[i] = firDotOutput(x, i, stride, taps, nTaps, shift);
        }
        return;
    }
    FirMaddPair madds[kFirFastMaxTaps];
    std::uint32_t nTapPairs = 0;
    cache.pairsFor(taps, nTaps, nTapPairs);
    const bool narrowTaps = firTapsFitInt16(taps, nTaps);
    const __m128i shiftCount = _mm_cvtsi32_si128(static_cast<int>(shift & 31u));
    alignas(16) std::int32_t planes[kFirFastMaxStride * kFirPlaneLength];
    alignas(16) std::int16_t narrowed[kNarrowLength];
    for (std::uint32_t first = 0; first < nOut; first += kFirChunkOutputs) {
        const std::uint32_t count = nOut - first < kFirChunkOutputs ? nOut - first : kFirChunkOutputs;
        const std::int32_t* base = x + first - (nTaps - 1);
        std::uint32_t zeroPlanes = 0;
        if (stride > 1) {
            zeroPlanes = fillFirPlanes(x, first, count, stride, nTaps, planes, firPlaneFillSse2);
            base = planes;
        }
        std::uint32_t nTerms = 0;
        const FirTerm* terms = cache.termsFor(stride, zeroPlanes, nTerms);
        std::uint32_t done = 0;
        if (narrowTaps && narrowChunk(base, stride, count + (nTaps - 1) / stride, narrowed)) {
            const std::uint32_t nMadds = firMaddPairs(terms, nTerms, madds);
            done = firMaddOutputs(narrowed, madds, nMadds, count, shiftCount, out + first);
        } else {
            done = firVectorOutputs(base, terms, nTerms, count, shiftCount, out + first);
        }
        ref::firOutputs(x, first + done, first + count, stride, taps, nTaps, shift, out);
    }
}

void firDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                 std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    FirTermCache cache;
    firDecimateKept(x, nOut, stride, taps, nTaps, shift, out, cache);
}

// ---- powerSum -----------------------------------------------------------------

// I^2 + I'^2 of neighbouring lanes is at most 2^31: exact as unsigned 32 bits.
inline __m128i addSquares(__m128i acc, __m128i v) {
    const __m128i squares = _mm_madd_epi16(v, v);
    const __m128i zero = _mm_setzero_si128();
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(squares, zero));
    return _mm_add_epi64(acc, _mm_unpackhi_epi32(squares, zero));
}

// Two accumulators a step of sixteen samples, and the plane count decided
// once per call: a small loop's speed otherwise hangs on where it is placed.
std::uint64_t powerSum(const std::int16_t* i, const std::int16_t* q, std::uint32_t n, bool single) {
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    std::uint32_t k = 0;
    if (single) {
        for (; k + 16 <= n; k += 16) {
            acc0 = addSquares(acc0, load(i + k));
            acc1 = addSquares(acc1, load(i + k + 8));
        }
    } else {
        for (; k + 16 <= n; k += 16) {
            acc0 = addSquares(acc0, load(i + k));
            acc1 = addSquares(acc1, load(q + k));
            acc0 = addSquares(acc0, load(i + k + 8));
            acc1 = addSquares(acc1, load(q + k + 8));
        }
    }
    for (; k + 8 <= n; k += 8) {
        acc0 = addSquares(acc0, load(i + k));
        if (!single) {
            acc1 = addSquares(acc1, load(q + k));
        }
    }
    alignas(16) std::uint64_t lanes[2];
    store(lanes, _mm_add_epi64(acc0, acc1));
    std::uint64_t total = lanes[0] + lanes[1];
    return ref::powerSumRange(i, q, k, n, single, total);
}

// ---- dcBlock ------------------------------------------------------------------

// Lanes hold the two halves of a block of eight: lane 0 samples 0-3, lane 1
// samples 4-7. The halves have the same shape (U2/V6, T3/T7, U4/U8), so one
// pass of the closed form's first steps serves both.
void dcChannel(std::int16_t* x, std::uint32_t n, double& state, const ref::DcPowers& p, double alpha) {
    const double* a = p.a;
    const __m128d va1 = _mm_set1_pd(a[1]);
    const __m128d va2 = _mm_set1_pd(a[2]);
    const __m128d vAlpha = _mm_set1_pd(alpha);
    const __m128d a12 = _mm_setr_pd(a[1], a[2]);
    const __m128d a34 = _mm_setr_pd(a[3], a[4]);
    const __m128d a56 = _mm_setr_pd(a[5], a[6]);
    const __m128d a78 = _mm_setr_pd(a[7], a[8]);
    __m128d s = _mm_set1_pd(state);
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i v = load(x + k);
        const __m128i lo32 = widenLo(v);
        const __m128i hi32 = widenHi(v);
        const __m128d lo01 = _mm_cvtepi32_pd(lo32);
        const __m128d lo23 = _mm_cvtepi32_pd(_mm_shuffle_epi32(lo32, 0x0E));
        const __m128d hi01 = _mm_cvtepi32_pd(hi32);
        const __m128d hi23 = _mm_cvtepi32_pd(_mm_shuffle_epi32(hi32, 0x0E));
        const __m128d P0 = _mm_mul_pd(_mm_unpacklo_pd(lo01, hi01), vAlpha);  // P0 | P4
        const __m128d P1 = _mm_mul_pd(_mm_unpackhi_pd(lo01, hi01), vAlpha);  // P1 | P5
        const __m128d P2 = _mm_mul_pd(_mm_unpacklo_pd(lo23, hi23), vAlpha);  // P2 | P6
        const __m128d P3 = _mm_mul_pd(_mm_unpackhi_pd(lo23, hi23), vAlpha);  // P3 | P7
        const __m128d L1 = _mm_add_pd(_mm_mul_pd(P0, va1), P1);                                    // U2 | V6
        const __m128d L2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(P1, va1), P2), _mm_mul_pd(P0, va2));   // T3 | T7
        const __m128d L3 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(P2, va1), P3), _mm_mul_pd(L1, va2));   // U4 | U8
        const __m128d u4 = _mm_unpacklo_pd(L3, L3);
        const __m128d s12 = _mm_add_pd(_mm_mul_pd(a12, s), _mm_unpacklo_pd(P0, L1));
        const __m128d s34 = _mm_add_pd(_mm_mul_pd(a34, s), _mm_unpacklo_pd(L2, L3));
        const __m128d s56 = _mm_add_pd(_mm_add_pd(_mm_unpackhi_pd(P0, L1), _mm_mul_pd(u4, a12)), _mm_mul_pd(a56, s));
        const __m128d s78 = _mm_add_pd(_mm_add_pd(_mm_unpackhi_pd(L2, L3), _mm_mul_pd(u4, a34)), _mm_mul_pd(a78, s));
        s = _mm_unpackhi_pd(s78, s78);
        const __m128i t0123 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(s12), _mm_cvttpd_epi32(s34));
        const __m128i t4567 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(s56), _mm_cvttpd_epi32(s78));
        store(x + k, _mm_packs_epi32(_mm_sub_epi32(lo32, t0123), _mm_sub_epi32(hi32, t4567)));
    }
    double sv = _mm_cvtsd_f64(s);
    ref::dcStepRange(x, k, n, sv, alpha);
    state = sv;
}

void dcBlock(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI, double* stateQ, double alpha) {
    const ref::DcPowers powers = ref::dcPowers(alpha);
    dcChannel(i, n, *stateI, powers, alpha);
    if (q != nullptr) {
        dcChannel(q, n, *stateQ, powers, alpha);
    }
}

// ---- dcSubtract ---------------------------------------------------------------

std::uint32_t dcSubtract(std::int16_t* x, std::uint32_t n, std::int32_t offset) {
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        acc = _mm_add_epi32(acc, _mm_madd_epi16(load(x + k), ones));
    }
    std::uint32_t sum = static_cast<std::uint32_t>(horizontalSum(acc));
    sum = ref::sampleSumRange(x, k, n, sum);
    if (offset == 0) {
        return sum;
    }
    k = 0;
    // The 16-bit saturating subtraction equals the reference only for a
    // 16-bit offset; a wider one (outside the callers' range) runs the reference.
    if (ref::fitsInt16(offset)) {
        const __m128i off = _mm_set1_epi16(static_cast<short>(offset));
        for (; k + 8 <= n; k += 8) {
            store(x + k, _mm_subs_epi16(load(x + k), off));
        }
    }
    ref::subtractRange(x, k, n, offset);
    return sum;
}

// ---- mixing and narrowing -------------------------------------------------------

void mixQuarter(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im) {
    // Lanes 0..3 take 1, j, -1, -j: keep and negate by mask.
    const __m128i keepRe = _mm_setr_epi32(-1, 0, -1, 0);
    const __m128i negRe = _mm_setr_epi32(0, 0, -1, 0);
    const __m128i keepIm = _mm_setr_epi32(0, -1, 0, -1);
    const __m128i negIm = _mm_setr_epi32(0, 0, 0, -1);
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i v = widenLo(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + k)));
        const __m128i r = _mm_and_si128(v, keepRe);
        const __m128i m = _mm_and_si128(v, keepIm);
        store(re + k, _mm_sub_epi32(_mm_xor_si128(r, negRe), negRe));
        store(im + k, _mm_sub_epi32(_mm_xor_si128(m, negIm), negIm));
    }
    ref::mixQuarterRange(x, k, n, re, im);
}

// With a table of 16-bit values each product is exact in 32 bits and one
// 16-bit multiply-add forms it: the coefficient in the low half of each
// 32-bit lane, zero in the high half, against the sign-extended sample.
// Wider tables multiply in 32 bits modulo 2^32, as the reference does.
template <bool NarrowTable>
std::uint32_t mixTableWith(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                           std::uint32_t phase, std::int32_t* out) {
    const __m128i rounding = _mm_set1_epi32(ref::kRoundingAddend);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i coefficients;
        if (phase + 4 <= len) {
            coefficients = load(table + phase);
            phase += 4;
            if (phase == len) {
                phase = 0;
            }
        } else {
            alignas(16) std::int32_t c[4];
            for (std::uint32_t j = 0; j < 4; ++j) {
                c[j] = table[phase];
                if (++phase == len) {
                    phase = 0;
                }
            }
            coefficients = load(c);
        }
        const __m128i v = widenLo(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + k)));
        __m128i product;
        if constexpr (NarrowTable) {
            product = _mm_madd_epi16(v, _mm_and_si128(coefficients, low16));
        } else {
            product = mulLo32(coefficients, v);
        }
        store(out + k, _mm_srai_epi32(_mm_add_epi32(product, rounding), 15));
    }
    return ref::mixTableRange(x, k, n, table, len, phase, out);
}

std::uint32_t mixTable(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                       std::uint32_t phase, std::int32_t* out) {
    return firTapsFitInt16(table, len) ? mixTableWith<true>(x, n, table, len, phase, out)
                                       : mixTableWith<false>(x, n, table, len, phase, out);
}

void narrow(const std::int32_t* x, std::uint32_t n, std::int16_t* out) {
    std::uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        store(out + k, _mm_packs_epi32(load(x + k), load(x + k + 4)));
        store(out + k + 8, _mm_packs_epi32(load(x + k + 8), load(x + k + 12)));
    }
    for (; k + 8 <= n; k += 8) {
        store(out + k, _mm_packs_epi32(load(x + k), load(x + k + 4)));
    }
    ref::narrowRange(x, k, n, out);
}

constexpr KernelSet kSse2Set{
    "sse2",
    {unpackWords16, unpackPacked12, unpackPacked10, unpackBytes8, unpackReal16},
    iqCorrect,
    firDecimate,
    powerSum,
    dcBlock,
    dcSubtract,
    mixQuarter,
    mixTable,
    narrow,
    firDecimateKept,
};

}  // namespace

const KernelSet* sse2Kernels() { return &kSse2Set; }

}  // namespace zovizid::dsp

#else  // not x86-64

// The sse2 set exists on x86-64 only; elsewhere the scalar set is the only set.
#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

const KernelSet* sse2Kernels() { return nullptr; }

}  // namespace zovizid::dsp

#endif
