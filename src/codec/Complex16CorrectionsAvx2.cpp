// The complex kernel's look-ahead sums, found from the chunk's 16-bit pairs
// in one pass and written in the layout their stretches read (see
// Complex16ChunkAvx2.h): lag 1 for the leaking stretches, lags 1 and 2 for
// the leak-free ones. Compiled with -mavx2 (see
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

// The terms of history positions k .. k + 3 for a lag (1 or 2) (low half
// a[k], high half b[k]), each carrying the step:
// a[k] = step (sgn(hI[k]) hI[k+lag] + sgn(hQ[k]) hQ[k+lag]) and
// b[k] = step (sgn(hQ[k]) hI[k+lag] - sgn(hI[k]) hQ[k+lag]): a pairwise
// multiply-add of the later pairs as (hQ[k+lag], hI[k+lag]) in both halves
// with (step, step) signed by the pairs (hQ[k], hI[k]) in the low half and
// (-step, step) signed by (hI[k], hQ[k]) in the high one. Each product is
// within 2^15 * 2^10, so the sums are exact.
struct TermSteps {
    __m256i steps;  // (step, step) pairs | (-step, step) pairs
    __m256i swap;   // (Q, I) pairs as they are | as (I, Q)
};

inline TermSteps termStepsOf(int32_t step) {
    const auto s16 = static_cast<uint16_t>(step);
    const auto minus = static_cast<uint16_t>(-step);
    const auto pair = [](uint16_t lo, uint16_t hi) { return static_cast<int32_t>(lo | (uint32_t{hi} << 16)); };
    return {_mm256_setr_epi32(pair(s16, s16), pair(s16, s16), pair(s16, s16), pair(s16, s16), pair(minus, s16),
                              pair(minus, s16), pair(minus, s16), pair(minus, s16)),
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8,
                             9, 14, 15, 12, 13)};
}

inline __m128i pairsAt(const int16_t* swapped, int frame) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(swapped + 2 * frame));
}

inline __m256i termsAt(const int16_t* swapped, int k, int lag, const TermSteps& s) {
    const __m256i now = _mm256_broadcastsi128_si256(pairsAt(swapped, k));
    const __m256i later = _mm256_broadcastsi128_si256(pairsAt(swapped, k + lag));
    return _mm256_madd_epi16(later, _mm256_sign_epi16(s.steps, _mm256_shuffle_epi8(now, s.swap)));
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

// The 16-term sums of one lag, (A | B) of frames 4m .. 4m + 3 for m = 0, 1,
// ... in turn: the eights there plus the eights eight frames on, each eight
// a four and the four four frames on, each four a two and the two two frames
// on, each two a term and the next. They need the terms up to 4m + 19; the
// stream keeps the terms, twos, fours and eights of the groups ahead, in
// registers where its caller's loop is inlined. Terms past the chunk (from
// the history's padding) reach no sum of a frame within it.
class WindowSums {
public:
    WindowSums(const int16_t* swapped, int lag, const TermSteps& steps)
        : swapped_(swapped), lag_(lag), steps_(steps) {
        const __m256i t0 = terms(0), t1 = terms(1), t2 = terms(2), t3 = terms(3);
        t4_ = terms(4);
        const __m256i w0 = twosOf(t0, t1), w1 = twosOf(t1, t2), w2 = twosOf(t2, t3);
        w3_ = twosOf(t3, t4_);
        const __m256i f0 = foursOf(w0, w1), f1 = foursOf(w1, w2);
        f2_ = foursOf(w2, w3_);
        e0_ = _mm256_add_epi32(f0, f1);
        e1_ = _mm256_add_epi32(f1, f2_);
    }

    // Group m's sums; the state moves to group m + 1 (m's eights and m + 1's,
    // m + 2's fours, m + 3's twos and m + 4's terms).
    __m256i next() {
        const __m256i t5 = terms(group_ + 5);
        const __m256i w4 = twosOf(t4_, t5);
        const __m256i f3 = foursOf(w3_, w4);
        const __m256i e2 = _mm256_add_epi32(f2_, f3);
        const __m256i sums = _mm256_add_epi32(e0_, e2);
        t4_ = t5;
        w3_ = w4;
        f2_ = f3;
        e0_ = e1_;
        e1_ = e2;
        ++group_;
        return sums;
    }

private:
    __m256i terms(int group) const { return termsAt(swapped_, 4 * group, lag_, steps_); }

    const int16_t* swapped_;
    int lag_;
    TermSteps steps_;
    int group_ = 0;
    __m256i t4_, w3_, f2_, e0_, e1_;
};

}  // namespace

void fillCorrections(const int16_t* swapped, int len, int32_t step, Corrections& c) {
    // From (A0 .. A3 | B0 .. B3): frames 0, 1 as (A, B, B, A) and 2, 3 the same,
    // then B negated in the second lane of each frame.
    const __m256i firstPair = _mm256_setr_epi32(0, 4, 4, 0, 1, 5, 5, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 6, 6, 2, 3, 7, 7, 3);
    const __m256i negateSecond = _mm256_setr_epi32(1, -1, 1, 1, 1, -1, 1, 1);
    auto* out = reinterpret_cast<__m256i*>(c.v);
    WindowSums lag1(swapped, 1, termStepsOf(step));
    for (int m = 0; 4 * m < len; ++m) {
        const __m256i sums = lag1.next();
        _mm256_store_si256(out + 2 * m,
                           _mm256_sign_epi32(_mm256_permutevar8x32_epi32(sums, firstPair), negateSecond));
        _mm256_store_si256(out + 2 * m + 1,
                           _mm256_sign_epi32(_mm256_permutevar8x32_epi32(sums, secondPair), negateSecond));
    }
}

void fillLeakFreeSums(const int16_t* swapped, int len, int32_t step, int32_t* sums) {
    const TermSteps steps = termStepsOf(step);
    WindowSums lag1(swapped, 1, steps);
    WindowSums lag2(swapped, 2, steps);
    auto* out = reinterpret_cast<__m256i*>(sums);
    for (int m = 0; 4 * m < len; ++m) {
        const __m256i one = lag1.next(), two = lag2.next();
        const __m256i a = _mm256_permute2x128_si256(one, two, 0x20);  // A1 of frames 0-3 | A2
        const __m256i b = _mm256_permute2x128_si256(one, two, 0x31);  // B1 | B2
        // (A1, B1) of frames 0, 1 | (A2, B2) of frames 0, 1, then per frame
        // (A1, B1, A2, B2); frames 2, 3 the same.
        _mm256_store_si256(out + 2 * m, _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
        _mm256_store_si256(out + 2 * m + 1,
                           _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

}  // namespace iqpush::complex16

#endif
