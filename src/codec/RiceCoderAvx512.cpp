// Compiled with -mavx512f -mavx512bw (see the top-level CMakeLists.txt);
// reached only after the run-time processor check.
#if defined(__x86_64__)

// GCC 12's AVX-512 intrinsics start their results from an undefined vector,
// which its uninitialised-use checks then report at every call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include "codec/RiceCoder.h"
#include "codec/RicePacker.h"

namespace iqpush {

namespace {

// How a group's sixteen codes go to the packer where they fit its 56 bits a
// store: all in one, as two eights, four fours or eight pairs. Picked by k,
// at which a code is about k + 2 bits: the form that usually fits, so that
// the test of whether it does is seldom mispredicted, and the next finer one
// when it does not.
enum class Joined { Sixteen, Eights, Fours, Pairs };

Joined joinedFor(int k) {
    if (k <= 1) return Joined::Sixteen;
    if (k <= 4) return Joined::Eights;
    if (k <= 11) return Joined::Fours;
    return Joined::Pairs;
}

constexpr uint64_t kStoreBits = 56;

// The 64-bit lanes of a vector, through memory: cheaper than extractions,
// which all take the shuffle unit.
struct Lanes {
    alignas(64) uint64_t v[8];
    explicit Lanes(__m512i x) { _mm512_store_si512(v, x); }
};

}  // namespace

// Per group the sixteen codes are made side by side in 32-bit lanes, each
// as ((low bits << 1) | 1) << q, less one: q ones, the zero-bit and the k low
// bits, first bit lowest. Then joined in pairs into 64-bit lanes, the pairs
// in fours (lanes 0, 2, 4, 6) and the fours in eights (lanes 0 and 4), each
// meaningful where its length is 64 bits or less.
int riceGroupsAvx512(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& packer) {
    if (k > 30) {
        return 0;  // no parameter the coder picks; the narrower coders take it
    }
    LocalPacker p(packer);
    const Joined joined = joinedFor(k);
    const __m128i shiftK = _mm_cvtsi32_si128(k);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i lowMaskUp = _mm512_set1_epi32(static_cast<int32_t>(k == 0 ? 0u : ((1u << k) - 1) << 1));
    const __m512i kPlusOne = _mm512_set1_epi32(k + 1);
    // A code is longer than 32 bits when u >> k >= 32 - k.
    const __m512i longFrom = _mm512_set1_epi32(32 - k);
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i storeBits = _mm512_set1_epi64(kStoreBits);
    constexpr int kOrAnd = 0xEA;  // (a & b) | c
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i r = _mm512_loadu_si512(residuals + i);
        const __m512i u = _mm512_xor_si512(_mm512_slli_epi32(r, 1), _mm512_srai_epi32(r, 31));
        const __m512i q = _mm512_srl_epi32(u, shiftK);
        if (_mm512_cmpge_epu32_mask(q, longFrom) != 0) {
            break;
        }
        const __m512i lowAndOne = _mm512_ternarylogic_epi32(_mm512_slli_epi32(u, 1), lowMaskUp, one, kOrAnd);
        const __m512i code = _mm512_sub_epi32(_mm512_sllv_epi32(lowAndOne, q), one);
        const __m512i length = _mm512_add_epi32(q, kPlusOne);
        // Pairs: the even value's code first, each pair at most 64 bits.
        const __m512i evenLength = _mm512_and_si512(length, low32);
        const __m512i pair = _mm512_ternarylogic_epi64(
            code, low32, _mm512_sllv_epi64(_mm512_srli_epi64(code, 32), evenLength), kOrAnd);
        const __m512i pairLength = _mm512_add_epi64(evenLength, _mm512_srli_epi64(length, 32));
        const __m512i four = _mm512_or_si512(pair, _mm512_sllv_epi64(_mm512_bsrli_epi128(pair, 8), pairLength));
        const __m512i fourLength = _mm512_add_epi64(pairLength, _mm512_bsrli_epi128(pairLength, 8));
        const __m512i eight =
            _mm512_or_si512(four, _mm512_sllv_epi64(_mm512_alignr_epi64(four, four, 2), fourLength));
        const __m512i eightLength = _mm512_add_epi64(fourLength, _mm512_alignr_epi64(fourLength, fourLength, 2));
        const Lanes eightLengths(eightLength);
        const uint64_t length0 = eightLengths.v[0];
        const uint64_t length4 = eightLengths.v[4];
        // The group's code bits, all its codes being 32 bits or shorter.
        p.bits += length0 + length4;
        if (p.bits > limitBits) {
            return -1;
        }
        if (joined <= Joined::Eights && length0 <= kStoreBits && length4 <= kStoreBits) {
            const Lanes eights(eight);
            if (joined == Joined::Sixteen && length0 + length4 <= kStoreBits) {
                p.put(eights.v[0] | (eights.v[4] << length0), static_cast<unsigned>(length0 + length4));
            } else {
                p.put(eights.v[0], static_cast<unsigned>(length0));
                p.put(eights.v[4], static_cast<unsigned>(length4));
            }
            continue;
        }
        if (joined <= Joined::Fours && _mm512_mask_cmpgt_epu64_mask(0x55, fourLength, storeBits) == 0) {
            const Lanes fours(four);
            const Lanes fourLengths(fourLength);
            for (int j = 0; j < 8; j += 2) {
                p.put(fours.v[j], static_cast<unsigned>(fourLengths.v[j]));
            }
            continue;
        }
        if (_mm512_cmpgt_epu64_mask(pairLength, storeBits) == 0) {
            const Lanes pairs(pair);
            const Lanes pairLengths(pairLength);
            for (int j = 0; j < 8; ++j) {
                p.put(pairs.v[j], static_cast<unsigned>(pairLengths.v[j]));
            }
            continue;
        }
        alignas(64) uint32_t codes[16];
        alignas(64) uint32_t lengths[16];
        _mm512_store_si512(codes, code);
        _mm512_store_si512(lengths, length);
        for (int j = 0; j < 16; ++j) {
            p.put(codes[j], lengths[j]);
        }
    }
    p.storeTo(packer);
    return i;
}

uint64_t zigzagSumAvx512(const int32_t* residuals, int count) {
    // Sixteen zigzags at a time, their even and odd lanes summed apart in
    // 64-bit lanes.
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
    __m512i even = _mm512_setzero_si512();
    __m512i odd = _mm512_setzero_si512();
    for (int i = 0; i + 16 <= count; i += 16) {
        const __m512i r = _mm512_loadu_si512(residuals + i);
        const __m512i u = _mm512_xor_si512(_mm512_slli_epi32(r, 1), _mm512_srai_epi32(r, 31));
        even = _mm512_add_epi64(even, _mm512_and_si512(u, low32));
        odd = _mm512_add_epi64(odd, _mm512_srli_epi64(u, 32));
    }
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(even, odd)));
}

}  // namespace iqpush

#else  // not x86-64

#include "codec/RiceCoder.h"

namespace iqpush {

int riceGroupsAvx512(const int32_t*, int, int, uint64_t, RicePacker&) { return 0; }
uint64_t zigzagSumAvx512(const int32_t*, int) { return 0; }

}  // namespace iqpush

#endif
