// The complex kernel's lag-1 look-ahead sums for its leaking stretches,
// found from the chunk's 16-bit pairs in one pass and written in the layout
// those stretches read (see Complex16ChunkAvx2.h). Compiled with -mavx2 (see
// the top-level CMakeLists.txt), as the kernel whose sums these are.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "codec/Complex16ChunkAvx2.h"

namespace iqpush::complex16 {

namespace {

// The sums are found four frames a vector, a's in the low 128-bit half and
// b's in the high one, so that every shift from one frame to the next stays
// within the halves: a byte shift of the vector with the next four frames'.

// The terms of history positions k .. k + 3 (low half a[k], high half b[k]),
// each carrying the step:
// a[k] = step (sgn(hI[k]) hI[k+1] + sgn(hQ[k]) hQ[k+1]) and
// b[k] = step (sgn(hQ[k]) hI[k+1] - sgn(hI[k]) hQ[k+1]): a pairwise
// multiply-add of the next pairs as (hQ[k+1], hI[k+1]) in both halves with
// (step, step) signed by the pairs (hQ[k], hI[k]) in the low half and
// (-step, step) signed by (hI[k], hQ[k]) in the high one. Each product is
// within 2^15 * 2^10, so the sums are exact.
struct TermSteps {
    __m256i steps;  // (step, step) pairs | (-step, step) pairs
    __m256i swap;   // (Q, I) pairs as they are | as (I, Q)
};

inline __m128i pairsAt(const int16_t* swapped, int frame) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(swapped + 2 * frame));
}

inline __m256i termsAt(const int16_t* swapped, int k, const TermSteps& s) {
    const __m256i now = _mm256_broadcastsi128_si256(pairsAt(swapped, k));
    const __m256i next = _mm256_broadcastsi128_si256(pairsAt(swapped, k + 1));
    return _mm256_madd_epi16(next, _mm256_sign_epi16(s.steps, _mm256_shuffle_epi8(now, s.swap)));
}

// Per lane, v's and the next lane's, which runs on into next, the vector of
// the four frames after v's.
inline __m256i twosOf(__m256i v, __m256i next) {
    return _mm256_add_epi32(v, _mm256_alignr_epi8(next, v, 4));
}

// Per lane, v's and the lane two on's: of sums of two, sums of four.
inline __m256i foursOf(__m256i twos, __m256i nextTwos) {
    return _mm256_add_epi32(twos, _mm256_alignr_epi8(nextTwos, twos, 8));
}

}  // namespace

// Four frames a group: the 16-term sums of frames 4m .. 4m + 3 are the
// eights there plus the eights eight frames on, each eight a four and the
// four four frames on, each four a two and the two two frames on, each two
// a term and the next: they need the terms up to 4m + 19, and the loop keeps
// the terms, twos, fours and eights of the groups ahead in registers. Terms
// past the chunk (from the history's padding) reach no sum of a frame
// within it.
void fillCorrections(const int16_t* swapped, int len, int32_t step, Corrections& c) {
    const auto s16 = static_cast<uint16_t>(step);
    const auto minus = static_cast<uint16_t>(-step);
    const auto pair = [](uint16_t lo, uint16_t hi) { return static_cast<int32_t>(lo | (uint32_t{hi} << 16)); };
    const TermSteps steps = {
        _mm256_setr_epi32(pair(s16, s16), pair(s16, s16), pair(s16, s16), pair(s16, s16), pair(minus, s16),
                          pair(minus, s16), pair(minus, s16), pair(minus, s16)),
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,
                         14, 15, 12, 13)};
    // From (A0 .. A3 | B0 .. B3): frames 0, 1 as (A, B, B, A) and 2, 3 the same,
    // then B negated in the second lane of each frame.
    const __m256i firstPair = _mm256_setr_epi32(0, 4, 4, 0, 1, 5, 5, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 6, 6, 2, 3, 7, 7, 3);
    const __m256i negateSecond = _mm256_setr_epi32(1, -1, 1, 1, 1, -1, 1, 1);
    auto* out = reinterpret_cast<__m256i*>(c.v);

    // Group m's eights and m + 1's, m + 2's fours, m + 3's twos and m + 4's
    // terms.
    const auto terms = [&](int group) { return termsAt(swapped, 4 * group, steps); };
    const __m256i t0 = terms(0), t1 = terms(1), t2 = terms(2), t3 = terms(3);
    __m256i t4 = terms(4);
    const __m256i w0 = twosOf(t0, t1), w1 = twosOf(t1, t2), w2 = twosOf(t2, t3);
    __m256i w3 = twosOf(t3, t4);
    const __m256i f0 = foursOf(w0, w1), f1 = foursOf(w1, w2);
    __m256i f2 = foursOf(w2, w3);
    __m256i e0 = _mm256_add_epi32(f0, f1), e1 = _mm256_add_epi32(f1, f2);
    for (int m = 0; 4 * m < len; ++m) {
        const __m256i t5 = terms(m + 5);
        const __m256i w4 = twosOf(t4, t5);
        const __m256i f3 = foursOf(w3, w4);
        const __m256i e2 = _mm256_add_epi32(f2, f3);
        const __m256i sums = _mm256_add_epi32(e0, e2);  // (A | B) of frames 4m .. 4m + 3
        _mm256_store_si256(out + 2 * m,
                           _mm256_sign_epi32(_mm256_permutevar8x32_epi32(sums, firstPair), negateSecond));
        _mm256_store_si256(out + 2 * m + 1,
                           _mm256_sign_epi32(_mm256_permutevar8x32_epi32(sums, secondPair), negateSecond));
        t4 = t5;
        w3 = w4;
        f2 = f3;
        e0 = e1;
        e1 = e2;
    }
}

}  // namespace iqpush::complex16

#endif
