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

inline __m128i dot48(const int16_t* x, const __m128i* taps) {
    const auto* p = reinterpret_cast<const __m128i*>(x);
    __m128i acc = _mm_madd_epi16(_mm_loadu_si128(p), taps[0]);
    for (int g = 1; g < 6; ++g) acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(p + g), taps[g]));
    return acc;
}

// Outputs n < count from x[2n .. 2n + 47] in both planes; the two sums are
// finished together.
void halve(const int16_t* xi, const int16_t* xq, size_t count, int16_t* oi, int16_t* oq) {
    __m128i taps[6];
    for (int g = 0; g < 6; ++g) taps[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps48.v) + g);
    for (size_t n = 0; n < count; ++n) {
        const __m128i a = dot48(xi + 2 * n, taps);
        const __m128i b = dot48(xq + 2 * n, taps);
        // a0 a1 a2 a3 / b0 b1 b2 b3 -> (a0+a2, a1+a3, b0+b2, b1+b3) -> pairs added.
        const __m128i lo = _mm_unpacklo_epi64(a, b);
        const __m128i hi = _mm_unpackhi_epi64(a, b);
        const __m128i s = _mm_add_epi32(lo, hi);
        const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        oi[n] = scaleDown(_mm_cvtsi128_si32(t));
        oq[n] = scaleDown(_mm_cvtsi128_si32(_mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 2, 2))));
    }
}

#else

inline int32_t dot48(const int16_t* x) {
    int32_t acc = 0;
    for (size_t j = 0; j < HalvingStage::kTaps; ++j) acc += static_cast<int32_t>(x[j]) * kTaps48.v[j];
    return acc;
}

void halve(const int16_t* xi, const int16_t* xq, size_t count, int16_t* oi, int16_t* oq) {
    for (size_t n = 0; n < count; ++n) {
        oi[n] = scaleDown(dot48(xi + 2 * n));
        oq[n] = scaleDown(dot48(xq + 2 * n));
    }
}

#endif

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
        // The 48th tap reads one input past the last one needed: keep it inside the buffer.
        const size_t last = 2 * (outputs - 1) + kTaps;
        if (bufI_.size() < last) {
            bufI_.resize(last);
            bufQ_.resize(last);
        }
        halve(bufI_.data(), bufQ_.data(), outputs, outI, outQ);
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
