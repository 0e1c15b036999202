// The lanes a vector scan of int16 values leaves, once stored, folded into
// the scan's peak and bit patterns: the same for every vector width.
#pragma once

#include <cstdint>

namespace iqpush {

template <int Lanes>
inline void foldScanLanes(const int16_t (&his)[Lanes], const int16_t (&los)[Lanes], const uint16_t (&diffs)[Lanes],
                          const uint16_t (&values)[Lanes], int32_t& peak, uint32_t& diffBits, uint32_t& valueBits) {
    for (int k = 0; k < Lanes; ++k) {
        peak = his[k] > peak ? his[k] : peak;
        peak = -int32_t{los[k]} > peak ? -int32_t{los[k]} : peak;
        diffBits |= diffs[k];
        valueBits |= values[k];
    }
}

}  // namespace iqpush
