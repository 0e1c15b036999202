// Filter histories pass between the 32-bit state and the 16-bit working
// copies every block. Eight values a step in the compiler's vector types:
// a plain loop of conversions stays one value at a time at -O2.
#pragma once

#include <cstdint>
#include <cstring>

namespace zovizid::device::rspdx {

// Eight samples of one width.
template <typename T>
struct HdrEight;
template <>
struct HdrEight<int16_t> {
    using type = int16_t __attribute__((vector_size(16)));
};
template <>
struct HdrEight<int32_t> {
    using type = int32_t __attribute__((vector_size(32)));
};

// From one sample width to the other, for values that fit both (mixed
// samples).
template <typename From, typename To>
void hdrCopyHistory(const From* x, uint32_t n, To* out) {
    using In = typename HdrEight<From>::type;
    using Out = typename HdrEight<To>::type;
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        In v;
        std::memcpy(&v, x + k, sizeof v);
        const Out w = __builtin_convertvector(v, Out);
        std::memcpy(out + k, &w, sizeof w);
    }
    for (; k < n; ++k) out[k] = static_cast<To>(x[k]);
}

}  // namespace zovizid::device::rspdx
