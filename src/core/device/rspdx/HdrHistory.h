// Filter histories pass between the 32-bit state and the 16-bit working
// copies every block. Eight values a step in the compiler's vector types:
// a plain loop of conversions stays one value at a time at -O2.
#pragma once

#include <cstdint>
#include <cstring>

namespace zovizid::device::rspdx {

inline void hdrWidenHistory(const int16_t* x, uint32_t n, int32_t* out) {
    using Shorts = int16_t __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(32)));
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Shorts v;
        std::memcpy(&v, x + k, sizeof v);
        const Ints w = __builtin_convertvector(v, Ints);
        std::memcpy(out + k, &w, sizeof w);
    }
    for (; k < n; ++k) out[k] = x[k];
}

// For values known to fit 16 bits (mixed samples).
inline void hdrNarrowHistory(const int32_t* x, uint32_t n, int16_t* out) {
    using Ints = int32_t __attribute__((vector_size(32)));
    using Shorts = int16_t __attribute__((vector_size(16)));
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Ints v;
        std::memcpy(&v, x + k, sizeof v);
        const Shorts w = __builtin_convertvector(v, Shorts);
        std::memcpy(out + k, &w, sizeof w);
    }
    for (; k < n; ++k) out[k] = static_cast<int16_t>(x[k]);
}

}  // namespace zovizid::device::rspdx
