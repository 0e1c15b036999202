// The strongest component of a complex signal, found by correlating it with
// tones on a grid of frequencies: slow, exact, for tests only.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vs_test {

// Searches -maxKhz..maxKhz in steps of stepKhz; the frequency in Hz.
inline double strongestHz(const std::vector<std::complex<double>>& y, double rateHz, int maxKhz, int stepKhz) {
    double best = -1.0, bestHz = 0.0;
    for (int f = -maxKhz; f <= maxKhz; f += stepKhz) {
        std::complex<double> acc = 0.0;
        const double w = -2.0 * std::numbers::pi * f * 1000.0 / rateHz;
        for (std::size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * static_cast<double>(n));
        if (std::abs(acc) > best) {
            best = std::abs(acc);
            bestHz = f * 1000.0;
        }
    }
    return bestHz;
}

}  // namespace vs_test
