// The FM discriminator and the 16-sample delay of the station decoder.
#pragma once

#include <cstddef>

namespace sdrdsp_fm {

// out[k] = gain · arg(x[k] · conj(x[k-1])), the previous sample carried in
// (prevI, prevQ); a polynomial arctangent (error below 1e-6 rad).
void discriminate(const float* i, const float* q, std::size_t n, float* out, float& prevI, float& prevQ,
                  float gain);

// out = in delayed by exactly 16 samples through history[16]; out must not
// be in.
void delayBy16(const float* in, float* history, float* out, std::size_t n);

}  // namespace sdrdsp_fm
