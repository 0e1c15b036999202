// The whole-packet kernel for the common two-channel cascade: one complex
// stage of order 16, state held in 32-bit lanes.
#pragma once

#include <cstdint>

namespace iqpush {

inline constexpr int kComplex16Order = 16;

// Weights (16.16, within +-2^24) and the 16 newest history values, oldest first.
struct Complex16State {
    int32_t weightsRe[kComplex16Order];
    int32_t weightsIm[kComplex16Order];
    int32_t historyI[kComplex16Order];
    int32_t historyQ[kComplex16Order];
};

// Runs `frames` interleaved (I, Q) frames through the stage with the same
// products, rounding, update, leak and clamp as StereoStage, writing the
// residuals interleaved. Returns the frames done. Built with AVX2 code
// generation: call it only when hostHasAvx2() (codec/CpuCheck.h) says so.
int complex16KernelAvx2(Complex16State* state, const int16_t* values, int32_t* residuals,
                        int frames, int64_t step);

}  // namespace iqpush
