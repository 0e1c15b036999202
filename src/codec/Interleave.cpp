/*
 * Merges two sample arrays into I, Q pairs, in vector steps where possible and one frame at a time
 * for the rest.
 */
#include "codec/Interleave.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace iqpush {

// Eight frames a step where the processor has SSE2 (every x86-64 has).
void interleave16(const int16_t* i, const int16_t* q, int16_t* out, uint64_t frames) {
    uint64_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= frames; k += 8) {
        const __m128i vi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i + k));
        const __m128i vq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi16(vi, vq));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 8), _mm_unpackhi_epi16(vi, vq));
    }
#endif
    for (; k < frames; ++k) {
        out[2 * k] = i[k];
        out[2 * k + 1] = q[k];
    }
}

}  // namespace iqpush
