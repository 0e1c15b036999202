// The converter's in-phase FIR: one dot product per output over the newest
// n history entries. A portable version for any n, and one for the 47-tap
// kernel's n = 24 with SSE2 where the target has it (inline: it runs once
// per in-phase sample). The history and the taps hold 16-bit values, so
// 16-bit multiply-adds give the same 32-bit sums.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zovizid::device::airspy {

inline constexpr int kFastTaps = 24;

// Sum of history[j] x kernel[j] for j < n, wrapping in 32 bits.
inline int32_t firDotScalar(const int32_t* history, const int32_t* kernel, int n) {
    uint32_t acc = 0;
    for (int j = 0; j < n; ++j) acc += static_cast<uint32_t>(history[j]) * static_cast<uint32_t>(kernel[j]);
    return static_cast<int32_t>(acc);
}

#if defined(__SSE2__)

inline constexpr bool kFirDot24Vectorised = true;

// The same for n = kFastTaps, kernel16 holding the taps as int16: three
// groups of eight, the history packed to 16 bits (its values are
// sign-extended samples), multiplied and added in pairs, then summed.
inline int32_t firDot24(const int32_t* history, const int16_t* kernel16) {
    const auto* h = reinterpret_cast<const __m128i*>(history);
    const auto* k = reinterpret_cast<const __m128i*>(kernel16);
    __m128i acc = _mm_setzero_si128();
    for (int g = 0; g < 3; ++g) {
        const __m128i lo = _mm_loadu_si128(h + 2 * g);
        const __m128i hi = _mm_loadu_si128(h + 2 * g + 1);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_packs_epi32(lo, hi), _mm_loadu_si128(k + g)));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}

#else

inline constexpr bool kFirDot24Vectorised = false;

inline int32_t firDot24(const int32_t* history, const int16_t* kernel16) {
    int32_t kernel[kFastTaps];
    for (int j = 0; j < kFastTaps; ++j) kernel[j] = kernel16[j];
    return firDotScalar(history, kernel, kFastTaps);
}

#endif

}  // namespace zovizid::device::airspy
