/*
 * Sums the taps before writing any output, so a refused sum leaves the caller's buffer untouched;
 * the vector form wraps the pointer form.
 */
#include "sdrdsp/blocks/UnitSum.h"

#include <cmath>

namespace sdrdsp_blocks {

bool scaleToSum(const double* h, std::size_t n, float* out, double total) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += h[i];
    }
    // An empty filter sums to zero and is refused here too.
    if (!std::isfinite(sum) || sum == 0.0) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Taps 1, 2, 1 with total 1 become 0.25, 0.5, 0.25.
        out[i] = static_cast<float>(h[i] * total / sum);
    }
    return true;
}

std::vector<float> scaleToSum(const std::vector<double>& h, double total) {
    std::vector<float> out(h.size());
    if (!scaleToSum(h.data(), h.size(), out.data(), total)) {
        out.clear();
    }
    return out;
}

}  // namespace sdrdsp_blocks
