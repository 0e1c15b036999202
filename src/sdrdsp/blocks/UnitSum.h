// Scaling a designed filter to a given gain at 0 Hz.
#pragma once

#include <cstddef>
#include <vector>

namespace sdrdsp_blocks {

// Writes h[i]·total/Σh to out (n values, computed in double); false and
// nothing written when the sum is zero or not a number, which only a cutoff at
// 0 Hz or a non-finite design gives.
bool scaleToSum(const double* h, std::size_t n, float* out, double total = 1.0);

// The same into a new vector; empty when the sum cannot be scaled.
std::vector<float> scaleToSum(const std::vector<double>& h, double total = 1.0);

}  // namespace sdrdsp_blocks
