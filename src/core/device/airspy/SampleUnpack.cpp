#include "core/device/airspy/SampleUnpack.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace zovizid::device::airspy {
namespace {

// (u - 2048) x 16 in 16 bits: the 12-bit offset-binary sample at full scale.
inline int16_t scale(uint32_t u) { return static_cast<int16_t>(static_cast<uint16_t>((u - 2048u) << 4)); }

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline int16_t saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

size_t unpackPlain(const uint8_t* bytes, size_t n, int16_t* out) {
    const size_t samples = n / kPlainGroupBytes * 4;
    for (size_t k = 0; k < samples; ++k) {
        out[k] = scale(static_cast<uint32_t>(bytes[2 * k]) | static_cast<uint32_t>(bytes[2 * k + 1]) << 8);
    }
    return samples;
}

// Most significant sample first: w0 = s0 s1 s2(high 8), w1 = s2(low 4) s3 s4
// s5(high 4), w2 = s5(low 8) s6 s7.
size_t unpackPacked(const uint8_t* bytes, size_t n, int16_t* out) {
    const size_t groups = n / kPackedGroupBytes;
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* p = bytes + g * kPackedGroupBytes;
        const uint32_t w0 = le32(p), w1 = le32(p + 4), w2 = le32(p + 8);
        int16_t* o = out + 8 * g;
        o[0] = scale(w0 >> 20);
        o[1] = scale((w0 >> 8) & 0xFFF);
        o[2] = scale(((w0 & 0xFF) << 4) | (w1 >> 28));
        o[3] = scale((w1 >> 16) & 0xFFF);
        o[4] = scale((w1 >> 4) & 0xFFF);
        o[5] = scale(((w1 & 0xF) << 8) | (w2 >> 24));
        o[6] = scale((w2 >> 12) & 0xFFF);
        o[7] = scale(w2 & 0xFFF);
    }
    return groups * 8;
}

void splitDoubled(const int16_t* iq, size_t count, int16_t* i, int16_t* q) {
    size_t k = 0;
#if defined(__SSE2__)
    // Eight pairs at a time: doubled with 16-bit saturation, then the I
    // (low) and Q (high) halves of each 32-bit pair sign-extended and packed.
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * k + 8));
        const __m128i da = _mm_adds_epi16(a, a);
        const __m128i db = _mm_adds_epi16(b, b);
        const __m128i ia = _mm_srai_epi32(_mm_slli_epi32(da, 16), 16);
        const __m128i ib = _mm_srai_epi32(_mm_slli_epi32(db, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(i + k), _mm_packs_epi32(ia, ib));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + k),
                         _mm_packs_epi32(_mm_srai_epi32(da, 16), _mm_srai_epi32(db, 16)));
    }
#endif
    for (; k < count; ++k) {
        i[k] = saturate(2 * static_cast<int32_t>(iq[2 * k]));
        q[k] = saturate(2 * static_cast<int32_t>(iq[2 * k + 1]));
    }
}

}  // namespace zovizid::device::airspy
