// The avx2 kernel set: 256-bit vectors. This file alone is compiled with
// -mavx2 (and without fused multiply-add, which would change the DC
// tracker's roundings); nothing in it may run before avx2Kernels() has
// checked the processor. It calls no std:: templates, whose shared copies the
// linker could hand to code of the other sets.
#if defined(__x86_64__)

#include "core/dsp/KernelsAvx2.h"

#include <immintrin.h>

#include "core/dsp/FirPlan.h"
#include "core/dsp/KernelReference.h"
#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {

namespace {

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Two 16-byte loads into the two halves of one vector.
inline __m256i loadHalves(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
}

inline std::int32_t horizontalSum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// packs works within 128-bit halves; this puts the quarters back in order.
inline __m256i inOrder(__m256i v) { return _mm256_permute4x64_epi64(v, 0xD8); }

// ---- unpack -------------------------------------------------------------------

void unpackWords16(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    std::uint32_t k = 0;
    for (; k + 16 <= 252; k += 16) {
        const __m256i a = _mm256_slli_epi16(load(payload + 4 * k), 2);
        const __m256i b = _mm256_slli_epi16(load(payload + 4 * k + 32), 2);
        const __m256i ia = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
        const __m256i ib = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
        store(i + k, inOrder(_mm256_packs_epi32(ia, ib)));
        store(q + k, inOrder(_mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16))));
    }
    ref::unpackWords16(payload, k, 252, i, q);
}

// Each half holds four samples of 3 bytes: the bytes are gathered into the
// words b0|b1 (I, then shifted up by 4) and b1|b2 (Q, low nibble masked).
void unpackPacked12(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    const __m256i gather = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11));
    const __m256i qMask = _mm256_set1_epi16(static_cast<short>(0xFFF0));
    std::uint32_t k = 0;
    // 41 steps of 8; a 42nd would read past the end of the packet.
    for (; k + 8 <= 328; k += 8) {
        const std::uint8_t* p = payload + 3 * k;
        const __m256i words = _mm256_shuffle_epi8(loadHalves(p, p + 12), gather);
        const __m256i iq = _mm256_blend_epi32(_mm256_slli_epi16(words, 4), _mm256_and_si256(words, qMask), 0xCC);
        const __m256i ordered = inOrder(iq);
        store128(i + k, _mm256_castsi256_si128(ordered));
        store128(q + k, _mm256_extracti128_si256(ordered, 1));
    }
    ref::unpackPacked12(payload, k, 336, i, q);
}

// Each half holds one group of four pairs (10 bytes). The 10-bit fields are
// gathered as words I0..I3, Q0..Q3, moved to the top by a multiply, then the
// group shift is applied as ">> 2, then << (2 - shift)", which is exact
// because the low six bits are zero.
// The multipliers of two neighbouring groups, 1 << (2 - shift) for each
// group's code, by the four code bits: the low group's in the low half.
struct Packed10Scales {
    alignas(32) std::int16_t lanes[16][16];
    constexpr Packed10Scales() : lanes{} {
        for (std::uint32_t codes = 0; codes < 16; ++codes) {
            for (std::uint32_t k = 0; k < 16; ++k) {
                const std::uint32_t code = k < 8 ? codes & 3u : codes >> 2;
                lanes[codes][k] = static_cast<std::int16_t>(1 << (2 - ref::packed10Shift(code)));
            }
        }
    }
};
constexpr Packed10Scales kPacked10Scales;

void unpackPacked10(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    const __m256i gather = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 1, 2, 3, 4, 6, 7, 8, 9));
    const __m256i toTop = _mm256_broadcastsi128_si256(_mm_setr_epi16(64, 4, 64, 4, 16, 1, 16, 1));
    const __m256i topMask = _mm256_set1_epi16(static_cast<short>(0xFFC0));
    for (std::uint32_t block = 0; block < 6; ++block) {
        const std::uint8_t* base = payload + block * ref::kPacked10BlockBytes;
        const std::uint32_t codes = base[160] | (base[161] << 8) | (base[162] << 16) |
                                    (static_cast<std::uint32_t>(base[163]) << 24);
        for (std::uint32_t g = 0; g < ref::kPacked10GroupsPerBlock; g += 2) {
            const __m256i scale = load(kPacked10Scales.lanes[(codes >> (2 * g)) & 15u]);
            const std::uint8_t* p = base + 10 * g;
            const __m256i words = _mm256_shuffle_epi8(loadHalves(p, p + 10), gather);
            const __m256i top = _mm256_and_si256(_mm256_mullo_epi16(words, toTop), topMask);
            const __m256i shifted = _mm256_mullo_epi16(_mm256_srai_epi16(top, 2), scale);
            const __m256i ordered = inOrder(shifted);
            const std::uint32_t k = 64 * block + 4 * g;
            store128(i + k, _mm256_castsi256_si128(ordered));
            store128(q + k, _mm256_extracti128_si256(ordered, 1));
        }
    }
}

void unpackBytes8(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
    std::uint32_t k = 0;
    for (; k + 16 <= 504; k += 16) {
        const __m256i v = load(payload + 2 * k);
        store(i + k, _mm256_slli_epi16(v, 8));
        store(q + k, _mm256_and_si256(v, high));
    }
    ref::unpackBytes8(payload, k, 504, i, q);
}

void unpackReal16(const std::uint8_t* packet, std::int16_t* i, std::int16_t*) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    std::uint32_t k = 0;
    for (; k + 16 <= 504; k += 16) {
        store(i + k, _mm256_slli_epi16(load(payload + 2 * k), 2));
    }
    ref::unpackReal16(payload, k, 504, i);
}

// ---- iqCorrect ----------------------------------------------------------------

// Bits 15 to 30 of the 32-bit products: the low 16 bits of (v * g) >> 15.
inline __m256i gainMul(__m256i v, __m256i g) {
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(v, g), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(v, g), 15));
}

// Adds |v| of sixteen int16 lanes, as unsigned 16-bit values, into eight int32 lanes.
inline __m256i addMagnitudes(__m256i acc, __m256i v) {
    const __m256i mag = _mm256_abs_epi16(v);
    const __m256i lo = _mm256_and_si256(mag, _mm256_set1_epi32(0xFFFF));
    return _mm256_add_epi32(acc, _mm256_add_epi32(lo, _mm256_srli_epi32(mag, 16)));
}

// The 45-degree rotation of interleaved (I, Q) pairs, saturated to int16.
inline __m256i rotate(__m256i pairsLo, __m256i pairsHi, __m256i coefficients) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(pairsLo, coefficients), 15),
                              _mm256_srai_epi32(_mm256_madd_epi16(pairsHi, coefficients), 15));
}

template <int M0, int M1>
void iqCorrectModes(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
                    const std::int32_t* gains, IqStats* stats) {
    const __m256i g0 = _mm256_set1_epi16(static_cast<short>(gains[0]));
    const __m256i g1 = _mm256_set1_epi16(static_cast<short>(gains[1]));
    const __m256i toI = _mm256_set1_epi32(static_cast<std::int32_t>((0xFFFFu - ref::kRotation + 1) << 16) |
                                          ref::kRotation);  // (23170, -23170)
    const __m256i toQ = _mm256_set1_epi32((ref::kRotation << 16) | ref::kRotation);
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    __m256i acc2 = _mm256_setzero_si256();
    __m256i acc3 = _mm256_setzero_si256();
    std::uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i vi = load(i + k);
        __m256i vq = load(q + k);
        if constexpr (M0 == 1) {
            vi = gainMul(vi, g0);
        } else if constexpr (M0 == 2) {
            vq = gainMul(vq, g0);
        }
        acc0 = addMagnitudes(acc0, vi);
        acc1 = addMagnitudes(acc1, vq);
        // unpack and packs both work per 128-bit half, so the order survives.
        const __m256i lo = _mm256_unpacklo_epi16(vi, vq);
        const __m256i hi = _mm256_unpackhi_epi16(vi, vq);
        vi = rotate(lo, hi, toI);
        vq = rotate(lo, hi, toQ);
        if constexpr (M1 == 1) {
            vi = gainMul(vi, g1);
        } else if constexpr (M1 == 2) {
            vq = gainMul(vq, g1);
        }
        acc2 = addMagnitudes(acc2, vi);
        acc3 = addMagnitudes(acc3, vq);
        store(i + k, vi);
        store(q + k, vq);
    }
    std::uint32_t sums[4] = {
        static_cast<std::uint32_t>(horizontalSum(acc0)), static_cast<std::uint32_t>(horizontalSum(acc1)),
        static_cast<std::uint32_t>(horizontalSum(acc2)), static_cast<std::uint32_t>(horizontalSum(acc3))};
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
// 32-bit multiplies throughout: unlike the sse2 set, which needs 16-bit
// multiply-adds to avoid emulating them, vpmulld measured faster here than
// narrowing each chunk for vpmaddwd.

constexpr std::uint32_t kFirLanes = 8;

inline __m256i termInput(const std::int32_t* base, const FirTerm& t, std::uint32_t j) {
    __m256i v = load(base + t.offA + j);
    if (t.offB >= 0) {
        v = _mm256_add_epi32(v, load(base + t.offB + j));
    }
    return v;
}

// The chunk's outputs in whole vectors, four vectors at a time while they
// last so each broadcast tap serves 32 outputs. Returns how many were done.
std::uint32_t firVectorOutputs(const std::int32_t* base, const FirTerm* terms, std::uint32_t nTerms,
                               std::uint32_t count, __m128i shift, std::int32_t* out) {
    const __m256i rounding = _mm256_set1_epi32(ref::kRoundingAddend);
    std::uint32_t j = 0;
    for (; j + 4 * kFirLanes <= count; j += 4 * kFirLanes) {
        __m256i acc0 = rounding;
        __m256i acc1 = rounding;
        __m256i acc2 = rounding;
        __m256i acc3 = rounding;
        for (std::uint32_t e = 0; e < nTerms; ++e) {
            const __m256i tap = _mm256_set1_epi32(terms[e].tap);
            acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(termInput(base, terms[e], j), tap));
            acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(termInput(base, terms[e], j + 8), tap));
            acc2 = _mm256_add_epi32(acc2, _mm256_mullo_epi32(termInput(base, terms[e], j + 16), tap));
            acc3 = _mm256_add_epi32(acc3, _mm256_mullo_epi32(termInput(base, terms[e], j + 24), tap));
        }
        store(out + j, _mm256_sra_epi32(acc0, shift));
        store(out + j + 8, _mm256_sra_epi32(acc1, shift));
        store(out + j + 16, _mm256_sra_epi32(acc2, shift));
        store(out + j + 24, _mm256_sra_epi32(acc3, shift));
    }
    for (; j + kFirLanes <= count; j += kFirLanes) {
        __m256i acc = rounding;
        for (std::uint32_t e = 0; e < nTerms; ++e) {
            acc = _mm256_add_epi32(
                acc, _mm256_mullo_epi32(termInput(base, terms[e], j), _mm256_set1_epi32(terms[e].tap)));
        }
        store(out + j, _mm256_sra_epi32(acc, shift));
    }
    return j;
}

// One output as a dot product over the taps, eight taps per step.
std::int32_t firDotOutput(const std::int32_t* x, std::uint32_t i, std::uint32_t stride, const std::int32_t* taps,
                          std::uint32_t nTaps, std::uint32_t shift) {
    const std::int32_t* newest = x + static_cast<std::int64_t>(i) * stride;
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256i acc = _mm256_setzero_si256();
    std::uint32_t k = 0;
    for (; k + kFirLanes <= nTaps; k += kFirLanes) {
        // x[newest - k - 7 .. newest - k], reversed to line up with taps[k .. k + 7].
        const __m256i in = _mm256_permutevar8x32_epi32(load(newest - k - 7), reverse);
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(in, load(taps + k)));
    }
    std::uint32_t sum = static_cast<std::uint32_t>(horizontalSum(acc));
    return ref::firRound(ref::firPartialSum(newest, taps, k, nTaps, sum), shift);
}

// Vectors consecutive output vectors from base into out, one pass over the
// terms: the accumulators stay in registers.
template <std::uint32_t Vectors>
void firOutputVectors(const std::int32_t* base, const FirTerm* terms, std::uint32_t nTerms, __m128i shift,
                      std::int32_t* out) {
    __m256i acc[Vectors];
#pragma GCC unroll 4
    for (std::uint32_t k = 0; k < Vectors; ++k) {
        acc[k] = _mm256_set1_epi32(ref::kRoundingAddend);
    }
    for (std::uint32_t e = 0; e < nTerms; ++e) {
        const __m256i tap = _mm256_set1_epi32(terms[e].tap);
#pragma GCC unroll 4
        for (std::uint32_t k = 0; k < Vectors; ++k) {
            acc[k] = _mm256_add_epi32(acc[k], _mm256_mullo_epi32(termInput(base, terms[e], k * kFirLanes), tap));
        }
    }
#pragma GCC unroll 4
    for (std::uint32_t k = 0; k < Vectors; ++k) {
        store(out + k * kFirLanes, _mm256_sra_epi32(acc[k], shift));
    }
}

// A chunk's outputs from its planes: whole groups of four vectors, then the
// rest, fewer than 32, in one pass of as many vectors as it needs into a
// scratch. The planes have room for the last vector past the chunk (a lane
// beyond count reads only plane elements past the chunk's, zeroed here, and
// its result is dropped). One pass costs less than a pass per vector: a
// short block's chunk often ends in three or four of them.
void firPlaneOutputs(std::int32_t* planes, std::uint32_t stride, std::uint32_t nTaps, const FirTerm* terms,
                     std::uint32_t nTerms, std::uint32_t count, __m128i shift, std::int32_t* out) {
    static_assert(kFirChunkOutputs + (kFirFastMaxTaps - 1) / 2 + kFirLanes <= kFirPlaneLength + 1);
    std::uint32_t j = 0;
    for (; j + 4 * kFirLanes <= count; j += 4 * kFirLanes) {
        firOutputVectors<4>(planes + j, terms, nTerms, shift, out + j);
    }
    const std::uint32_t rest = count - j;
    if (rest == 0) {
        return;
    }
    const std::uint32_t length = count + (nTaps - 1) / stride;
    for (std::uint32_t p = 0; p < stride; ++p) {
        std::int32_t* plane = planes + p * kFirPlaneLength;
        for (std::uint32_t m = length; m < length + kFirLanes && m < kFirPlaneLength; ++m) {
            plane[m] = 0;
        }
    }
    alignas(32) std::int32_t tail[4 * kFirLanes];
    switch ((rest + kFirLanes - 1) / kFirLanes) {
        case 1: firOutputVectors<1>(planes + j, terms, nTerms, shift, tail); break;
        case 2: firOutputVectors<2>(planes + j, terms, nTerms, shift, tail); break;
        case 3: firOutputVectors<3>(planes + j, terms, nTerms, shift, tail); break;
        default: firOutputVectors<4>(planes + j, terms, nTerms, shift, tail); break;
    }
    for (std::uint32_t k = 0; k < rest; ++k) {
        out[j + k] = tail[k];
    }
}

// Filter planes of strides 2 and 3, eight elements per step: stride 2 takes
// the two phases out of two loads; stride 3 blends three loads so that each
// plane's eight elements sit in distinct lanes, then puts them in order. A
// last step of four, and stride 4, go to the sse2 fill.
std::uint32_t firPlaneFill(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from, std::uint32_t to,
                           std::int32_t* planes) {
    if (stride != 2 && stride != 3) {
        return firPlaneFillSse2(x0, stride, from, to, planes);
    }
    __m256i any0 = _mm256_setzero_si256();
    __m256i any1 = _mm256_setzero_si256();
    __m256i any2 = _mm256_setzero_si256();
    std::int32_t* plane0 = planes;
    std::int32_t* plane1 = planes + kFirPlaneLength;
    std::int32_t* plane2 = planes + 2 * kFirPlaneLength;
    std::uint32_t m = from;
    if (stride == 2) {
        for (; m + 8 <= to; m += 8) {
            const std::int32_t* at = x0 + static_cast<std::int64_t>(m) * 2;  // element m of plane 0
            const __m256 c = _mm256_castsi256_ps(load(at - 1));
            const __m256 d = _mm256_castsi256_ps(load(at + 7));
            // Per 128-bit half: c1 c3 d1 d3 | c5 c7 d5 d7, and the same for the odd ones.
            const __m256i even = inOrder(_mm256_castps_si256(_mm256_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1))));
            const __m256i odd = inOrder(_mm256_castps_si256(_mm256_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0))));
            store(plane0 + m, even);
            store(plane1 + m, odd);
            any0 = _mm256_or_si256(any0, even);
            any1 = _mm256_or_si256(any1, odd);
        }
    } else {
        // b = x0 + 3m - 2: plane 2 takes b[0], b[3] ... b[21], plane 1 b[1] ...
        // b[22], plane 0 b[2] ... b[23]; of the loads v0 = b[0..7], v1 =
        // b[8..15], v2 = b[16..23], each plane's elements fall in distinct lanes.
        const __m256i order2 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
        const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
        const __m256i order0 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
        for (; m + 8 <= to; m += 8) {
            const std::int32_t* b = x0 + static_cast<std::int64_t>(m) * 3 - 2;
            const __m256i v0 = load(b);
            const __m256i v1 = load(b + 8);
            const __m256i v2 = load(b + 16);
            // Lanes of v1 in bits set, then of v2.
            const __m256i p2 = _mm256_permutevar8x32_epi32(
                _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24), order2);
            const __m256i p1 = _mm256_permutevar8x32_epi32(
                _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49), order1);
            const __m256i p0 = _mm256_permutevar8x32_epi32(
                _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92), order0);
            store(plane0 + m, p0);
            store(plane1 + m, p1);
            store(plane2 + m, p2);
            any0 = _mm256_or_si256(any0, p0);
            any1 = _mm256_or_si256(any1, p1);
            any2 = _mm256_or_si256(any2, p2);
        }
    }
    std::uint32_t nonZero = m < to ? firPlaneFillSse2(x0, stride, m, to, planes) : 0;
    const __m256i any[3] = {any0, any1, any2};
    for (std::uint32_t p = 0; p < stride; ++p) {
        if (!_mm256_testz_si256(any[p], any[p])) {
            nonZero |= 1u << p;
        }
    }
    return nonZero;
}

void firDecimateKept(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                     std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out, FirTermCache& cache) {
    if (stride < 1 || stride > kFirFastMaxStride || nTaps > kFirFastMaxTaps || nTaps == 0 || nOut < kFirLanes) {
        for (std::uint32_t i = 0; i < nOut; ++i) {
            out[i] = firDotOutput(x, i, stride, taps, nTaps, shift);
        }
        return;
    }
    std::uint32_t nPairs = 0;
    cache.pairsFor(taps, nTaps, nPairs);
    std::uint32_t nTerms = 0;
    const __m128i shiftCount = _mm_cvtsi32_si128(static_cast<int>(shift & 31u));
    if (stride == 1) {
        const FirTerm* terms = cache.termsFor(1, 0, nTerms);
        const std::uint32_t done = firVectorOutputs(x - (nTaps - 1), terms, nTerms, nOut, shiftCount, out);
        ref::firOutputs(x, done, nOut, 1, taps, nTaps, shift, out);
        return;
    }
    alignas(32) std::int32_t planes[kFirFastMaxStride * kFirPlaneLength];
    for (std::uint32_t first = 0; first < nOut; first += kFirChunkOutputs) {
        const std::uint32_t count = nOut - first < kFirChunkOutputs ? nOut - first : kFirChunkOutputs;
        const std::uint32_t zeroPlanes = fillFirPlanes(x, first, count, stride, nTaps, planes, firPlaneFill);
        const FirTerm* terms = cache.termsFor(stride, zeroPlanes, nTerms);
        firPlaneOutputs(planes, stride, nTaps, terms, nTerms, count, shiftCount, out + first);
    }
}

void firDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                 std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    FirTermCache cache;
    firDecimateKept(x, nOut, stride, taps, nTaps, shift, out, cache);
}

// ---- powerSum -----------------------------------------------------------------

// I^2 + I'^2 of neighbouring lanes is at most 2^31: exact as unsigned 32 bits.
inline __m256i addSquares(__m256i acc, __m256i v) {
    const __m256i squares = _mm256_madd_epi16(v, v);
    const __m256i zero = _mm256_setzero_si256();
    acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(squares, zero));
    return _mm256_add_epi64(acc, _mm256_unpackhi_epi32(squares, zero));
}

// Two accumulators a step of 32 samples, and the plane count decided once
// per call: a small loop's speed otherwise hangs on where it is placed.
std::uint64_t powerSum(const std::int16_t* i, const std::int16_t* q, std::uint32_t n, bool single) {
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    std::uint32_t k = 0;
    if (single) {
        for (; k + 32 <= n; k += 32) {
            acc0 = addSquares(acc0, load(i + k));
            acc1 = addSquares(acc1, load(i + k + 16));
        }
    } else {
        for (; k + 32 <= n; k += 32) {
            acc0 = addSquares(acc0, load(i + k));
            acc1 = addSquares(acc1, load(q + k));
            acc0 = addSquares(acc0, load(i + k + 16));
            acc1 = addSquares(acc1, load(q + k + 16));
        }
    }
    for (; k + 16 <= n; k += 16) {
        acc0 = addSquares(acc0, load(i + k));
        if (!single) {
            acc1 = addSquares(acc1, load(q + k));
        }
    }
    alignas(32) std::uint64_t lanes[4];
    store(lanes, _mm256_add_epi64(acc0, acc1));
    std::uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return ref::powerSumRange(i, q, k, n, single, total);
}

// ---- dcBlock ------------------------------------------------------------------

// Coefficient vectors of the closed form, made once per call.
struct DcVectors {
    __m256d a1;
    __m256d a2;
    __m256d alpha;
    __m256d a1234;
    __m256d a5678;
};

// The second half of the closed form for one channel: the states after each
// of the eight samples from the state before the block. lo holds P0, U2, T3,
// U4 and hi P4, V6, T7, U8. Returns the new state broadcast over the lanes.
inline __m256d dcStates(__m256d lo, __m256d hi, __m256d s, const DcVectors& c, std::int16_t* x) {
    const __m256d u4 = _mm256_permute4x64_pd(lo, 0xFF);
    const __m256d s1234 = _mm256_add_pd(_mm256_mul_pd(c.a1234, s), lo);
    const __m256d s5678 = _mm256_add_pd(_mm256_add_pd(hi, _mm256_mul_pd(u4, c.a1234)), _mm256_mul_pd(c.a5678, s));
    const __m128i v = load128(x);
    const __m128i lo32 = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i hi32 = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    store128(x, _mm_packs_epi32(_mm_sub_epi32(lo32, _mm256_cvttpd_epi32(s1234)),
                                _mm_sub_epi32(hi32, _mm256_cvttpd_epi32(s5678))));
    return _mm256_permute4x64_pd(s5678, 0xFF);
}

// The state-free first steps of two blocks of eight samples, a and b, in
// one pass: lanes are (a 0-3, a 4-7, b 0-3, b 4-7), and the two halves of a
// block have the same shape (U2/V6, T3/T7, U4/U8). Gives each block's lo and
// hi for dcStates.
struct DcOpened {
    __m256d aLo, aHi, bLo, bHi;
};

inline DcOpened dcOpenTwo(const std::int16_t* a, const std::int16_t* b, const DcVectors& c) {
    const __m256i wa = _mm256_cvtepi16_epi32(load128(a));
    const __m256i wb = _mm256_cvtepi16_epi32(load128(b));
    const __m256d aLo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wa));
    const __m256d aHi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wa, 1));
    const __m256d bLo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wb));
    const __m256d bHi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wb, 1));
    const __m256d t0 = _mm256_unpacklo_pd(aLo, aHi);  // a0 a4 a2 a6
    const __m256d t1 = _mm256_unpackhi_pd(aLo, aHi);  // a1 a5 a3 a7
    const __m256d t2 = _mm256_unpacklo_pd(bLo, bHi);
    const __m256d t3 = _mm256_unpackhi_pd(bLo, bHi);
    const __m256d P0 = _mm256_mul_pd(_mm256_permute2f128_pd(t0, t2, 0x20), c.alpha);  // x0 x4 of a and b
    const __m256d P1 = _mm256_mul_pd(_mm256_permute2f128_pd(t1, t3, 0x20), c.alpha);
    const __m256d P2 = _mm256_mul_pd(_mm256_permute2f128_pd(t0, t2, 0x31), c.alpha);
    const __m256d P3 = _mm256_mul_pd(_mm256_permute2f128_pd(t1, t3, 0x31), c.alpha);
    const __m256d L1 = _mm256_add_pd(_mm256_mul_pd(P0, c.a1), P1);                                        // U2 V6
    const __m256d L2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(P1, c.a1), P2), _mm256_mul_pd(P0, c.a2));  // T3 T7
    const __m256d L3 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(P2, c.a1), P3), _mm256_mul_pd(L1, c.a2));  // U4 U8
    const __m256d u0 = _mm256_unpacklo_pd(P0, L1);
    const __m256d u1 = _mm256_unpackhi_pd(P0, L1);
    const __m256d u2 = _mm256_unpacklo_pd(L2, L3);
    const __m256d u3 = _mm256_unpackhi_pd(L2, L3);
    return {_mm256_permute2f128_pd(u0, u2, 0x20), _mm256_permute2f128_pd(u1, u3, 0x20),
            _mm256_permute2f128_pd(u0, u2, 0x31), _mm256_permute2f128_pd(u1, u3, 0x31)};
}

// I and Q side by side: block b of each channel opens in one pass.
void dcBlockPair(std::int16_t* i, std::int16_t* q, std::uint32_t blocks, double& stateI, double& stateQ,
                 const DcVectors& c) {
    __m256d sI = _mm256_set1_pd(stateI);
    __m256d sQ = _mm256_set1_pd(stateQ);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const DcOpened o = dcOpenTwo(i + 8 * b, q + 8 * b, c);
        sI = dcStates(o.aLo, o.aHi, sI, c, i + 8 * b);
        sQ = dcStates(o.bLo, o.bHi, sQ, c, q + 8 * b);
    }
    stateI = _mm256_cvtsd_f64(sI);
    stateQ = _mm256_cvtsd_f64(sQ);
}

// One channel (a real stream's I): two neighbouring blocks open in one pass
// and the state runs through both, so the lanes the pair gives Q carry the
// next block instead of idle work.
void dcBlockSingle(std::int16_t* x, std::uint32_t blocks, double& state, const DcVectors& c) {
    __m256d s = _mm256_set1_pd(state);
    std::uint32_t b = 0;
    for (; b + 2 <= blocks; b += 2) {
        const DcOpened o = dcOpenTwo(x + 8 * b, x + 8 * b + 8, c);
        s = dcStates(o.aLo, o.aHi, s, c, x + 8 * b);
        s = dcStates(o.bLo, o.bHi, s, c, x + 8 * b + 8);
    }
    if (b < blocks) {
        alignas(16) const std::int16_t unused[8] = {};
        const DcOpened o = dcOpenTwo(x + 8 * b, unused, c);
        s = dcStates(o.aLo, o.aHi, s, c, x + 8 * b);
    }
    state = _mm256_cvtsd_f64(s);
}

void dcBlock(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI, double* stateQ, double alpha) {
    const ref::DcPowers p = ref::dcPowers(alpha);
    const DcVectors c{_mm256_set1_pd(p.a[1]), _mm256_set1_pd(p.a[2]), _mm256_set1_pd(alpha),
                      _mm256_setr_pd(p.a[1], p.a[2], p.a[3], p.a[4]),
                      _mm256_setr_pd(p.a[5], p.a[6], p.a[7], p.a[8])};
    const std::uint32_t blocks = n / 8;
    double sI = *stateI;
    if (q != nullptr) {
        double sQ = *stateQ;
        dcBlockPair(i, q, blocks, sI, sQ, c);
        ref::dcStepRange(q, 8 * blocks, n, sQ, alpha);
        *stateQ = sQ;
    } else {
        dcBlockSingle(i, blocks, sI, c);
    }
    ref::dcStepRange(i, 8 * blocks, n, sI, alpha);
    *stateI = sI;
}

// ---- dcSubtract ---------------------------------------------------------------

std::uint32_t dcSubtract(std::int16_t* x, std::uint32_t n, std::int32_t offset) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc = _mm256_setzero_si256();
    std::uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(load(x + k), ones));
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
        const __m256i off = _mm256_set1_epi16(static_cast<short>(offset));
        for (; k + 16 <= n; k += 16) {
            store(x + k, _mm256_subs_epi16(load(x + k), off));
        }
    }
    ref::subtractRange(x, k, n, offset);
    return sum;
}

// ---- mixing and narrowing -------------------------------------------------------

void mixQuarter(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im) {
    // Lanes 0..7 take 1, j, -1, -j twice: keep and negate by mask.
    const __m256i keepRe = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m256i negRe = _mm256_setr_epi32(0, 0, -1, 0, 0, 0, -1, 0);
    const __m256i keepIm = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    const __m256i negIm = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i v = _mm256_cvtepi16_epi32(load128(x + k));
        const __m256i r = _mm256_and_si256(v, keepRe);
        const __m256i m = _mm256_and_si256(v, keepIm);
        store(re + k, _mm256_sub_epi32(_mm256_xor_si256(r, negRe), negRe));
        store(im + k, _mm256_sub_epi32(_mm256_xor_si256(m, negIm), negIm));
    }
    ref::mixQuarterRange(x, k, n, re, im);
}

// With a table of 16-bit values each product is exact in 32 bits and one
// 16-bit multiply-add forms it (see the sse2 set); wider tables multiply in
// 32 bits modulo 2^32.
template <bool NarrowTable>
std::uint32_t mixTableWith(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                           std::uint32_t phase, std::int32_t* out) {
    const __m256i rounding = _mm256_set1_epi32(ref::kRoundingAddend);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i coefficients;
        if (phase + 8 <= len) {
            coefficients = load(table + phase);
            phase += 8;
            if (phase == len) {
                phase = 0;
            }
        } else {
            alignas(32) std::int32_t c[8];
            for (std::uint32_t j = 0; j < 8; ++j) {
                c[j] = table[phase];
                if (++phase == len) {
                    phase = 0;
                }
            }
            coefficients = load(c);
        }
        const __m256i v = _mm256_cvtepi16_epi32(load128(x + k));
        __m256i product;
        if constexpr (NarrowTable) {
            product = _mm256_madd_epi16(v, _mm256_and_si256(coefficients, low16));
        } else {
            product = _mm256_mullo_epi32(coefficients, v);
        }
        store(out + k, _mm256_srai_epi32(_mm256_add_epi32(product, rounding), 15));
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
        store(out + k, inOrder(_mm256_packs_epi32(load(x + k), load(x + k + 8))));
    }
    ref::narrowRange(x, k, n, out);
}

constexpr KernelSet kAvx2Set{
    "avx2",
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

const KernelSet* avx2KernelTable() { return &kAvx2Set; }

}  // namespace zovizid::dsp

#else  // not x86-64

// The avx2 set exists on x86-64 only.
#include "core/dsp/KernelsAvx2.h"

namespace zovizid::dsp {

const KernelSet* avx2KernelTable() { return nullptr; }

}  // namespace zovizid::dsp

#endif
