#include "core/device/airspy/HalvingStage.h"

#include <algorithm>

#include "core/device/airspy/IqConverter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zovizid::device::airspy {

namespace {

struct alignas(16) Taps {
    int16_t v[HalvingStage::kTaps];
};

Taps makeTaps() {
    Taps t{};
    std::copy_n(kHalfBandKernel, kHalfBandTaps, t.v);
    return t;
}

// kHalfBandKernel is constant-initialised, so it is ready before this is made.
const Taps kTaps48 = makeTaps();

// The kernel's gain is 1 in Q15; the sum of |taps| x 32768 stays inside 32 bits.
inline int16_t scaleDown(int32_t acc) {
    const int32_t v = (acc + (1 << 14)) >> 15;
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

#if defined(__SSE2__)

// One plane's outputs eight at a time. Output n is tap 2k against input
// 2n + 2k (the even plane E at n + k) for k = 0..23, folded in mirror pairs,
// plus the centre tap 16384 against input 2n + 23 (the odd plane O at n + 11);
// every other tap is zero. The taps are at most 10389, so no multiply-add
// lane overflows, and the sum is the full dot product's.
size_t halveEight(const int16_t* x, size_t count, int16_t* out, std::vector<int16_t>& even,
                  std::vector<int16_t>& odd) {
    const size_t whole = count / 8 * 8;
    if (whole == 0) return 0;
    const size_t length = whole + 24;  // E up to whole + 22, O up to whole + 10, in steps of eight
    if (even.size() < length) {
        even.resize(length);
        odd.resize(length);
    }
    for (size_t k = 0; k + 8 <= length; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even.data() + k),
                         _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd.data() + k),
                         _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
    }
    __m128i pairs[12];
    for (int p = 0; p < 12; ++p) {
        const auto tap = static_cast<uint16_t>(kTaps48.v[2 * p]);
        pairs[p] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(tap) << 16 | tap));
    }
    const __m128i rounding = _mm_set1_epi32(1 << 14);
    const int16_t* e = even.data();
    const int16_t* o = odd.data();
    for (size_t n = 0; n < whole; n += 8) {
        __m128i lo = rounding;
        __m128i hi = rounding;
        for (int p = 0; p < 12; ++p) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + n + p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + n + 23 - p));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[p]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[p]));
        }
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + n + 11));
        lo = _mm_add_epi32(lo, _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), 14));
        hi = _mm_add_epi32(hi, _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16), 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                         _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15)));
    }
    return whole;
}

#endif

inline int32_t dot48(const int16_t* x) {
    int32_t acc = 0;
    for (size_t j = 0; j < HalvingStage::kTaps; ++j) acc += static_cast<int32_t>(x[j]) * kTaps48.v[j];
    return acc;
}

void halvePlane(const int16_t* x, size_t count, int16_t* out, std::vector<int16_t>& even,
                std::vector<int16_t>& odd) {
    size_t n = 0;
#if defined(__SSE2__)
    n = halveEight(x, count, out, even, odd);
#else
    (void)even;
    (void)odd;
#endif
    for (; n < count; ++n) out[n] = scaleDown(dot48(x + 2 * n));
}

}  // namespace

HalvingStage::HalvingStage() { reset(); }

void HalvingStage::reset() {
    bufI_.assign(kTaps - 2, 0);
    bufQ_.assign(kTaps - 2, 0);
    held_ = kTaps - 2;
}

size_t HalvingStage::process(const int16_t* inI, const int16_t* inQ, size_t count, int16_t* outI, int16_t* outQ) {
    const size_t total = held_ + count;
    if (bufI_.size() < total) {
        bufI_.resize(total);
        bufQ_.resize(total);
    }
    std::copy_n(inI, count, bufI_.begin() + static_cast<std::ptrdiff_t>(held_));
    std::copy_n(inQ, count, bufQ_.begin() + static_cast<std::ptrdiff_t>(held_));
    // Output n reads inputs 2n .. 2n + 46 (tap 47 is zero).
    const size_t outputs = total >= kTaps - 1 ? (total - (kTaps - 1)) / 2 + 1 : 0;
    if (outputs > 0) {
        // The 48th tap reads one input past the last one needed, and the
        // vector split of the planes up to 16 more: keep them inside the buffer.
        const size_t last = 2 * (outputs - 1) + kTaps + 16;
        if (bufI_.size() < last) {
            bufI_.resize(last);
            bufQ_.resize(last);
        }
        halvePlane(bufI_.data(), outputs, outI, even_, odd_);
        halvePlane(bufQ_.data(), outputs, outQ, even_, odd_);
    }
    const size_t used = 2 * outputs;
    held_ = total - used;
    std::copy(bufI_.begin() + static_cast<std::ptrdiff_t>(used), bufI_.begin() + static_cast<std::ptrdiff_t>(total),
              bufI_.begin());
    std::copy(bufQ_.begin() + static_cast<std::ptrdiff_t>(used), bufQ_.begin() + static_cast<std::ptrdiff_t>(total),
              bufQ_.begin());
    return outputs;
}

}  // namespace zovizid::device::airspy
