// Stateless helpers of the station decoder's audio stage: per-block smoothing
// factors, the bandwidth slew and the stereo matrix.
#pragma once

#include <cstddef>

namespace sdrdsp_fm {

// The factor that applies alphaPer8ms once every 8 ms over `seconds`; 0 when
// seconds is not positive.
float blockSmoothing(float alphaPer8ms, double seconds);

// Next value of a bandwidth in Hz moving towards target: steps under 600 Hz
// are ignored; it falls fast (2 % of the gap) and rises slowly (0.5 %).
float slewFrequency(float current, float target);

// left = mid + g·side, right = mid - g·side with g moving from gainFrom towards
// gainTo geometrically at `rate` per sample; right may be the side array.
// Returns the gain reached, to pass as gainFrom next time.
float stereoMatrix(const float* mid, const float* side, float* left, float* right, std::size_t n, float gainFrom,
                   float rate, float gainTo);

}  // namespace sdrdsp_fm
