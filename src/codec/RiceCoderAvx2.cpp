// Compiled with -mavx2 (see the top-level CMakeLists.txt); reached only after
// the run-time processor check.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "codec/RiceCoder.h"
#include "codec/RicePacker.h"

namespace iqpush {

namespace {

// The four (bits, length) pairs of two vectors, 64-bit lanes.
inline void putLanes(LocalPacker& p, __m256i bits, __m256i lengths) {
    alignas(32) uint64_t b[4];
    alignas(32) uint64_t n[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), bits);
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), lengths);
    for (int j = 0; j < 4; ++j) {
        p.put(b[j], static_cast<unsigned>(n[j]));
    }
}

}  // namespace

// Per group the eight codes are made side by side in 32-bit lanes (u >> k
// ones, the zero-bit, the k low bits), joined in pairs into 64-bit lanes and
// the pairs in twos again, so that the packer, whose state is one chain from
// store to store, takes two stores per group where the codes are short, four
// or eight where they are longer.
// At k of 4 or less a group's eight codes are about 8 (k + 2) bits, within
// the 56 of one store, and a group goes in one store where it fits; above,
// that seldom holds and the test would only be mispredicted, so groups
// always go in two stores or more.
constexpr int kOneStoreUpToK = 4;

int riceGroupsAvx2(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& packer) {
    LocalPacker p(packer);
    const bool oneStore = k <= kOneStoreUpToK;
    const __m128i shiftK = _mm_cvtsi32_si128(k);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i lowMask = _mm256_set1_epi32(static_cast<int32_t>(k == 0 ? 0u : ((1u << k) - 1)));
    const __m256i kPlusOne = _mm256_set1_epi32(k + 1);
    // A code is longer than 32 bits when u >> k >= 32 - k (unsigned).
    const __m256i longFrom = _mm256_set1_epi32(32 - k);
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i));
        const __m256i u = _mm256_xor_si256(_mm256_slli_epi32(r, 1), _mm256_srai_epi32(r, 31));
        const __m256i q = _mm256_srl_epi32(u, shiftK);
        const __m256i isLong = _mm256_cmpeq_epi32(_mm256_max_epu32(q, longFrom), q);
        if (!_mm256_testz_si256(isLong, isLong)) {
            break;
        }
        const __m256i ones = _mm256_sub_epi32(_mm256_sllv_epi32(one, q), one);
        const __m256i code =
            _mm256_or_si256(ones, _mm256_sllv_epi32(_mm256_and_si256(u, lowMask), _mm256_add_epi32(q, one)));
        const __m256i length = _mm256_add_epi32(q, kPlusOne);
        // Pairs: the even value's code first, each pair at most 64 bits.
        const __m256i evenLength = _mm256_and_si256(length, low32);
        const __m256i pair = _mm256_or_si256(_mm256_and_si256(code, low32),
                                             _mm256_sllv_epi64(_mm256_srli_epi64(code, 32), evenLength));
        const __m256i pairLength = _mm256_add_epi64(evenLength, _mm256_srli_epi64(length, 32));
        // Fours in lanes 0 and 2, meaningful only where they fit 56 bits.
        const __m256i four = _mm256_or_si256(pair, _mm256_sllv_epi64(_mm256_srli_si256(pair, 8), pairLength));
        const __m256i fourLength = _mm256_add_epi64(pairLength, _mm256_srli_si256(pairLength, 8));
        // Read back through memory: cheaper than four extractions, which
        // all take the one shuffle port.
        alignas(32) uint64_t fours[4];
        alignas(32) uint64_t fourLengths[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(fours), four);
        _mm256_store_si256(reinterpret_cast<__m256i*>(fourLengths), fourLength);
        const auto length0 = static_cast<unsigned>(fourLengths[0]);
        const auto length2 = static_cast<unsigned>(fourLengths[2]);
        // The group's code bits, all its codes being 32 bits or shorter.
        p.bits += uint64_t{length0} + length2;
        if (p.bits > limitBits) {
            return -1;
        }
        if (oneStore && length0 + length2 <= 56) {
            p.put(fours[0] | (fours[2] << length0), length0 + length2);
        } else if (length0 <= 56 && length2 <= 56) {
            p.put(fours[0], length0);
            p.put(fours[2], length2);
        } else if (const __m256i over = _mm256_cmpgt_epi64(pairLength, _mm256_set1_epi64x(56));
                   _mm256_testz_si256(over, over) != 0) {
            putLanes(p, pair, pairLength);
        } else {
            alignas(32) uint32_t codes[8];
            alignas(32) uint32_t lengths[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
            _mm256_store_si256(reinterpret_cast<__m256i*>(lengths), length);
            for (int j = 0; j < 8; ++j) {
                p.put(codes[j], lengths[j]);
            }
        }
    }
    p.storeTo(packer);
    return i;
}

uint64_t zigzagSumAvx2(const int32_t* residuals, int count) {
    // Eight zigzags at a time, their even and odd lanes summed apart in
    // 64-bit lanes.
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    for (int i = 0; i + 8 <= count; i += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i));
        const __m256i u = _mm256_xor_si256(_mm256_slli_epi32(r, 1), _mm256_srai_epi32(r, 31));
        even = _mm256_add_epi64(even, _mm256_and_si256(u, low32));
        odd = _mm256_add_epi64(odd, _mm256_srli_epi64(u, 32));
    }
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_add_epi64(even, odd));
    return sums[0] + sums[1] + sums[2] + sums[3];
}

}  // namespace iqpush

#else  // not x86-64

#include "codec/RiceCoder.h"

namespace iqpush {

int riceGroupsAvx2(const int32_t*, int, int, uint64_t, RicePacker&) { return 0; }
uint64_t zigzagSumAvx2(const int32_t*, int) { return 0; }

}  // namespace iqpush

#endif
