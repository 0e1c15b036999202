// The per-bin passes of a spectrum frame around its transform: the window
// laid over the ring's samples and the bin powers folded into the average.
// Each runs several bins at a time through GCC's generic vectors (AVX2 or
// SSE2 on x86-64, see VectorBuilds.h; NEON or scalar code elsewhere) with the
// same operations, in the same order, as its reference loop, so all give the
// same floats.
#pragma once

#include "sdrdsp/rx/VectorBuilds.h"

#include <complex>
#include <cstddef>

namespace sdrdsp_rx {

// out[k] = in[k] · window[k] for k < count.
void applyWindow(const std::complex<float>* in, const float* window, std::complex<float>* out, std::size_t count,
                 VectorBuild build = VectorBuild::Best);

// p = (re² + im²) · scale of each bin; average[k] = p where it is negative
// (an empty bin), else average[k] + (p − average[k]) · weight; power[k] = p
// when power is not null.
void foldPowers(const std::complex<float>* bins, std::size_t count, float scale, float weight, float* average,
                float* power);

// foldPowers over bins in blocks of four, as a vector transform leaves them
// before it puts them in order: block b (8 floats from blocks + 8b) holds
// four real parts and then four imaginary parts of the bins from
// 4·(b/4 + (b mod 4)·count/16) on. count is a multiple of 16. Each bin gets
// the floats foldPowers gives it, and the transform skips its reordering.
void foldPowersBlocked(const float* blocks, std::size_t count, float scale, float weight, float* average,
                       float* power, VectorBuild build = VectorBuild::Best);
// foldPowersBlocked of the average at previous into average, another place
// of count floats (or the same), with the same floats.
void foldPowersBlockedFrom(const float* blocks, std::size_t count, float scale, float weight,
                           const float* previous, float* average, float* power,
                           VectorBuild build = VectorBuild::Best);

// The loops that define them, for the tests.
void applyWindowReference(const std::complex<float>* in, const float* window, std::complex<float>* out,
                          std::size_t count);
void foldPowersReference(const std::complex<float>* bins, std::size_t count, float scale, float weight,
                         float* average, float* power);

// average[k] = p where it is negative (an empty bin), else average[k] +
// (p − average[k]) · weight, with p = power[k]: the average foldPowers makes
// of the bins whose powers these are, float for float.
void foldPowerAverage(const float* power, std::size_t count, float weight, float* average);
// The same of the average at previous, into average (another place or the same).
void foldPowerAverageFrom(const float* power, std::size_t count, float weight, const float* previous,
                          float* average);

}  // namespace sdrdsp_rx
