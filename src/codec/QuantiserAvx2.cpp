// Compiled with -mavx2 (see the top-level CMakeLists.txt); reached only after
// the run-time processor check. The same operations as the SSE2 loops of
// Quantiser.cpp, sixteen values at a time.
#if defined(__x86_64__)

#include <immintrin.h>

#include "codec/Quantiser.h"
#include "codec/ScanLanes.h"

namespace iqpush {

namespace {

// Covers whole groups of sixteen only; the caller resumes at count - count % 16 and merges its own
// tail into these figures.
template <bool Shifted>
ValueScan scanValuesAvx2(const int16_t* values, int16_t* out, int count, int16_t first, int shift) {
    __m256i hi = _mm256_setzero_si256();
    __m256i lo = _mm256_setzero_si256();
    __m256i acc = _mm256_setzero_si256();
    __m256i diffs = _mm256_setzero_si256();
    __m256i ors = _mm256_setzero_si256();
    const __m256i firsts = _mm256_set1_epi16(first);
    const __m256i zero = _mm256_setzero_si256();
    // A shift of 0 needs its own case, as 1 << -1 is undefined; a zero half step then makes the
    // shift a plain copy. At shift 15 the half step is 16384, which still fits int16.
    const __m256i halves = _mm256_set1_epi16(static_cast<int16_t>(shift > 0 ? 1 << (shift - 1) : 0));
    const __m128i bits = _mm_cvtsi32_si128(shift);
    for (int i = 0; i + 16 <= count; i += 16) {
        // The group is loaded before anything is stored, so out may be the input itself and the
        // figures still describe the unshifted values.
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        diffs = _mm256_or_si256(diffs, _mm256_sub_epi16(x, firsts));
        ors = _mm256_or_si256(ors, x);
        hi = _mm256_max_epi16(hi, x);
        lo = _mm256_min_epi16(lo, x);
        // Pairs of squares, each below 2^31 + 1: exact as unsigned 32 bits.
        const __m256i pairs = _mm256_madd_epi16(x, x);
        // Interleaving with zero widens without sign: two values of -32768 give 2^31, which a
        // signed widening would turn negative. The unpacks work within 128-bit halves, but the
        // order of lanes does not matter to a sum.
        acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_unpacklo_epi32(pairs, zero),
                                                     _mm256_unpackhi_epi32(pairs, zero)));
        if constexpr (Shifted) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_sra_epi16(_mm256_adds_epi16(x, halves), bits));
        }
    }
    // The aligned stores below fault on an address that is not a multiple of 32.
    alignas(32) int16_t his[16];
    alignas(32) int16_t los[16];
    alignas(32) uint16_t diffLanes[16];
    alignas(32) uint16_t valueLanes[16];
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(his), hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(los), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(diffLanes), diffs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(valueLanes), ors);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
    ValueScan s;
    int32_t peak = 0;
    foldScanLanes(his, los, diffLanes, valueLanes, peak, s.diffBits, s.valueBits);
    s.peak = static_cast<uint64_t>(peak);
    // No lane can overflow: a square is at most 2^30 and count is an int, so even the full total
    // stays below 2^61.
    s.sumSquares = sums[0] + sums[1] + sums[2] + sums[3];
    return s;
}

}  // namespace

ValueScan scan16Avx2(const int16_t* values, int count, int16_t first) {
    return scanValuesAvx2<false>(values, nullptr, count, first, 0);
}

ValueScan scanShift16Avx2(const int16_t* in, int16_t* out, int count, int16_t first, int shift) {
    return scanValuesAvx2<true>(in, out, count, first, shift);
}

// Needs shift of at least 1, which shiftDown16 ensures by returning early for the rest. At shift 3
// the half step is 4: 13 becomes 17 >> 3 = 2, -13 becomes -9 >> 3 = -2, and 32767 saturates and
// gives 4095.
void shiftDown16Avx2(const int16_t* in, int16_t* out, int count, int shift) {
    const __m256i halves = _mm256_set1_epi16(static_cast<int16_t>(1 << (shift - 1)));
    const __m128i bits = _mm_cvtsi32_si128(shift);
    for (int i = 0; i + 16 <= count; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sra_epi16(_mm256_adds_epi16(x, halves), bits));
    }
}

}  // namespace iqpush

#else  // not x86-64

#include "codec/Quantiser.h"

namespace iqpush {

// These keep the callers linking on other processors. They report zero figures and leave out
// unwritten, so a result from here must not be taken for a real scan; hostHasAvx2() has to be
// asked first.
ValueScan scan16Avx2(const int16_t*, int, int16_t) { return ValueScan(); }
ValueScan scanShift16Avx2(const int16_t*, int16_t*, int, int16_t, int) { return ValueScan(); }
void shiftDown16Avx2(const int16_t*, int16_t*, int, int) {}

}  // namespace iqpush

#endif
