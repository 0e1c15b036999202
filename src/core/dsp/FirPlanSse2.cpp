// The sse2 plane fill of the vector firDecimate kernels (x86-64 only).
#if defined(__x86_64__)

#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/dsp/FirPlan.h"

namespace zovizid::dsp {

namespace {

// Stride 3: plane p reads x0[3m - p], so the twelve samples from x0 + 3m - 2
// hold elements m to m + 3 of all three planes, two shuffles per plane. The
// accumulators stay in registers: kept in memory, each step waited on the last.
void fillThree(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    __m128i any2 = any[2];
    std::int32_t* plane0 = planes;
    std::int32_t* plane1 = planes + kFirPlaneLength;
    std::int32_t* plane2 = planes + 2 * kFirPlaneLength;
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* b = x0 + static_cast<std::int64_t>(m) * 3 - 2;
        const __m128 v0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        const __m128 v1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)));
        const __m128 v2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)));
        const __m128 b6to9 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128i p2 = _mm_castps_si128(_mm_shuffle_ps(v0, b6to9, _MM_SHUFFLE(3, 0, 3, 0)));  // b0 b3 b6 b9
        const __m128 b1b4 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 b7b10 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128i p1 = _mm_castps_si128(_mm_shuffle_ps(b1b4, b7b10, _MM_SHUFFLE(2, 0, 2, 0)));  // b1 b4 b7 b10
        const __m128 b2b5 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 b8b11 = _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 0, 0));
        const __m128i p0 = _mm_castps_si128(_mm_shuffle_ps(b2b5, b8b11, _MM_SHUFFLE(2, 0, 2, 0)));  // b2 b5 b8 b11
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + m), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + m), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane2 + m), p2);
        any0 = _mm_or_si128(any0, p0);
        any1 = _mm_or_si128(any1, p1);
        any2 = _mm_or_si128(any2, p2);
    }
    any[0] = any0;
    any[1] = any1;
    any[2] = any2;
}

// Stride 2: plane 0 reads x0[2m] and plane 1 x0[2m - 1], two loads and a
// shuffle each per step of four elements.
void fillTwo(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    std::int32_t* plane0 = planes;
    std::int32_t* plane1 = planes + kFirPlaneLength;
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* at = x0 + static_cast<std::int64_t>(m) * 2;  // element m of plane 0
        const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1)));
        const __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + m), even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + m), odd);
        any0 = _mm_or_si128(any0, even);
        any1 = _mm_or_si128(any1, odd);
    }
    any[0] = any0;
    any[1] = any1;
}

// Stride 4: the four samples from x0 + 4m - 3 transposed, column k holding
// x0[4m - 3 + k], which is plane 3 - k.
void fillFour(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    __m128i any2 = any[2];
    __m128i any3 = any[3];
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* at = x0 + static_cast<std::int64_t>(m) * 4;  // element m of plane 0
        __m128 r0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 3)));
        __m128 r1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)));
        __m128 r2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 5)));
        __m128 r3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 9)));
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128i p0 = _mm_castps_si128(r3);
        const __m128i p1 = _mm_castps_si128(r2);
        const __m128i p2 = _mm_castps_si128(r1);
        const __m128i p3 = _mm_castps_si128(r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + m), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + kFirPlaneLength + m), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 2 * kFirPlaneLength + m), p2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 3 * kFirPlaneLength + m), p3);
        any0 = _mm_or_si128(any0, p0);
        any1 = _mm_or_si128(any1, p1);
        any2 = _mm_or_si128(any2, p2);
        any3 = _mm_or_si128(any3, p3);
    }
    any[0] = any0;
    any[1] = any1;
    any[2] = any2;
    any[3] = any3;
}

}  // namespace

std::uint32_t firPlaneFillSse2(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from, std::uint32_t to,
                               std::int32_t* planes) {
    __m128i any[kFirFastMaxStride] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                                      _mm_setzero_si128()};
    switch (stride) {
        case 2: fillTwo(x0, from, to, planes, any); break;
        case 3: fillThree(x0, from, to, planes, any); break;
        case 4: fillFour(x0, from, to, planes, any); break;
        default: return 0;
    }
    std::uint32_t nonZero = 0;
    for (std::uint32_t p = 0; p < stride; ++p) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any[p], _mm_setzero_si128())) != 0xFFFF) {
            nonZero |= 1u << p;
        }
    }
    return nonZero;
}

}  // namespace zovizid::dsp

#endif  // x86-64
