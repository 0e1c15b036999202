// Integer steps shared by every predictor stage. Pages run the same predictor
// to rebuild the values, so each rounding here is part of the packet format.
#pragma once

#include <cstdint>

namespace iqpush {

// Weights live in 16.16 fixed point and are held to +-256.0.
inline constexpr int64_t kWeightLimit = int64_t{1} << 24;

// A prediction sum divided by 65536, rounded half away from zero.
// Written without a branch: the sign of a noise prediction is a coin toss.
inline int64_t roundPrediction(int64_t s) {
    const int64_t m = s >> 63;      // 0 or -1
    const int64_t a = (s ^ m) - m;  // |s|
    return (((a + 32768) >> 16) ^ m) - m;
}

inline int64_t signOf(int64_t v) {
    return (v > 0) - (v < 0);
}

// floor(|w| / 2^b) carrying the sign of w: the leak pulls toward zero.
inline int64_t leakOf(int64_t w, int b) {
    return w >= 0 ? (w >> b) : -((-w) >> b);
}

inline int64_t clampWeight(int64_t w) {
    return w < -kWeightLimit ? -kWeightLimit : (w > kWeightLimit ? kWeightLimit : w);
}

}  // namespace iqpush
