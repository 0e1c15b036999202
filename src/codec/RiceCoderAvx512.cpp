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

// Each of n codes in its own store; returns their bits.
template <typename Word>
uint64_t putEach(LocalPacker& p, const Word* codes, const Word* lengths, int n) {
    uint64_t bits = 0;
    for (int j = 0; j < n; ++j) {
        p.put(codes[j], static_cast<unsigned>(lengths[j]));
        bits += lengths[j];
    }
    return bits;
}

// A vector's codes of 32-bit lanes, each in its own store; returns their bits.
uint64_t putEach32(LocalPacker& p, __m512i codes, __m512i lengths) {
    alignas(64) uint32_t c[16];
    alignas(64) uint32_t n[16];
    _mm512_store_si512(c, codes);
    _mm512_store_si512(n, lengths);
    return putEach(p, c, n, 16);
}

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
            putEach(p, pairs.v, pairLengths.v, 8);
            continue;
        }
        putEach32(p, code, length);
    }
    p.storeTo(packer);
    return i;
}

// Per group of 32 the residuals are packed into the 16-bit lanes of one
// vector, their zigzags checked to give codes of 16 bits or fewer, and the
// codes made as in riceGroupsAvx512: twice the codes a vector of 32-bit
// lanes holds, and a vector op less for each join, since the lengths sum in
// pairs by a multiply-add and in fours by a sum of absolute differences. The
// eights (about 8 (k + 2) bits, up to k = 4 seldom over the packer's 56 bits
// a store) go in four stores, or where one does not fit, the fours or pairs.
// The eights' lanes are taken out of the vector one by one, not through
// memory: the packer waits for them. The zigzags are summed on the way, for
// a caller that codes before it knows the parameter.
int riceNarrowGroupsAvx512(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& packer,
                           uint64_t& zigzagSum) {
    if (k < 0 || k > kRiceNarrowUpToK) {
        return 0;
    }
    __m512i sums = _mm512_setzero_si512();
    LocalPacker p(packer);
    uint64_t& bits = p.bits;
    // Every code is 16 bits or shorter when u >> k <= 15 - k.
    const __m512i shortBelow = _mm512_set1_epi16(static_cast<int16_t>((16 - k) << k));
    // Two vectors' residuals packed to 16 bits lie in each 128-bit lane as
    // four of the first and four of the second: the first's fours, then the
    // second's.
    const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128i shiftK = _mm_cvtsi32_si128(k);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i lowMaskUp = _mm512_set1_epi16(static_cast<int16_t>(((1u << k) - 1) << 1));
    const __m512i kPlusOne = _mm512_set1_epi16(static_cast<int16_t>(k + 1));
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i storeBits = _mm512_set1_epi64(kStoreBits);
    const __m512i zero = _mm512_setzero_si512();
    constexpr int kOrAnd = 0xEA;  // (a & b) | c
    constexpr uint64_t kGroupBitsAtMost = 32 * 16;
    int i = 0;
    for (; i + 32 <= count && bits + kGroupBitsAtMost <= limitBits; i += 32) {
        // The residuals in 16-bit lanes, in order; one outside int16 is held
        // at its end, whose zigzag is over any a short code takes.
        const __m512i r = _mm512_permutexvar_epi64(
            inOrder,
            _mm512_packs_epi32(_mm512_loadu_si512(residuals + i), _mm512_loadu_si512(residuals + i + 16)));
        const __m512i u = _mm512_xor_si512(_mm512_slli_epi16(r, 1), _mm512_srai_epi16(r, 15));
        if (_mm512_cmpge_epu16_mask(u, shortBelow) != 0) {
            break;
        }
        // Every zigzag is now below 2^8, its lane's high byte zero.
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(u, zero));
        const __m512i q = _mm512_srl_epi16(u, shiftK);
        const __m512i lowAndOne = _mm512_ternarylogic_epi32(_mm512_slli_epi16(u, 1), lowMaskUp, one, kOrAnd);
        const __m512i code = _mm512_sub_epi16(_mm512_sllv_epi16(lowAndOne, q), one);
        const __m512i length = _mm512_add_epi16(q, kPlusOne);
        // Pairs in 32-bit lanes, the even value's code first.
        const __m512i pair = _mm512_ternarylogic_epi32(
            code, low16, _mm512_sllv_epi32(_mm512_srli_epi32(code, 16), _mm512_and_si512(length, low16)),
            kOrAnd);
        const __m512i pairLength = _mm512_madd_epi16(length, one);
        // Fours in 64-bit lanes; a length's high byte is zero, so the sum of
        // a lane's bytes is the sum of its four lengths.
        const __m512i four = _mm512_ternarylogic_epi64(
            pair, low32, _mm512_sllv_epi64(_mm512_srli_epi64(pair, 32), _mm512_and_si512(pairLength, low32)),
            kOrAnd);
        const __m512i fourLength = _mm512_sad_epu8(length, zero);
        // Eights in lanes 0, 2, 4 and 6, meaningful where 64 bits or less.
        const __m512i eight =
            _mm512_or_si512(four, _mm512_sllv_epi64(_mm512_bsrli_epi128(four, 8), fourLength));
        const __m512i eightLength = _mm512_add_epi64(fourLength, _mm512_bsrli_epi128(fourLength, 8));
        if (_mm512_mask_cmpgt_epu64_mask(0x55, eightLength, storeBits) == 0) {
            const auto lengths = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_cvtepi64_epi8(eightLength)));
            const auto n0 = static_cast<unsigned>(lengths & 0xFF);
            const auto n1 = static_cast<unsigned>((lengths >> 16) & 0xFF);
            const auto n2 = static_cast<unsigned>((lengths >> 32) & 0xFF);
            const auto n3 = static_cast<unsigned>((lengths >> 48) & 0xFF);
            p.put(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(eight))), n0);
            p.put(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_extracti32x4_epi32(eight, 1))), n1);
            p.put(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_extracti32x4_epi32(eight, 2))), n2);
            p.put(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_extracti32x4_epi32(eight, 3))), n3);
            bits += n0 + n1 + n2 + n3;
            continue;
        }
        if (_mm512_cmpgt_epu64_mask(fourLength, storeBits) == 0) {
            const Lanes fours(four);
            const Lanes fourLengths(fourLength);
            bits += putEach(p, fours.v, fourLengths.v, 8);
            continue;
        }
        bits += putEach32(p, pair, pairLength);
    }
    p.storeTo(packer);
    zigzagSum += static_cast<uint64_t>(_mm512_reduce_add_epi64(sums));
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
int riceNarrowGroupsAvx512(const int32_t*, int, int, uint64_t, RicePacker&, uint64_t&) {
    return 0;
}
uint64_t zigzagSumAvx512(const int32_t*, int) { return 0; }

}  // namespace iqpush

#endif
