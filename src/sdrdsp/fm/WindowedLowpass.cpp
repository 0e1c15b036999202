/*
 * Designs a low-pass by sizing it from the transition, windowing a sinc and dividing by the tap
 * sum.
 */
#include "sdrdsp/fm/WindowedLowpass.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_fm {
namespace {

int windowedLength(bool blackman, double transition) {
    if (transition < 1e-4) {
        return blackman ? 55001 : 33001;
    }
    const int k = static_cast<int>(std::ceil((blackman ? 5.5 : 3.3) / transition));
    // An odd length gives a centre tap: Hamming at 0.0625 needs ceil(52.8) = 53.
    const int odd = (k % 2 != 0) ? k : k + 1;
    return odd < 9 ? 9 : odd;
}

}  // namespace

std::vector<float> designWindowedLowpass(bool blackman, double cutoff, double transition) {
    constexpr double pi = std::numbers::pi;
    const int n = windowedLength(blackman, transition);
    const double c = n - 1;
    std::vector<float> taps(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = i - c / 2;
        // At the centre the quotient would be 0/0, so its limit is used.
        const double s = (t == 0.0) ? 2 * cutoff : std::sin(2 * pi * cutoff * t) / (pi * t);
        const double w = blackman ? 0.42 - 0.5 * std::cos(2 * pi * i / c) + 0.08 * std::cos(4 * pi * i / c)
                                  : 0.54 - 0.46 * std::cos(2 * pi * i / c);
        taps[static_cast<std::size_t>(i)] = static_cast<float>(w * s);
        // Sums the taps after rounding to float, so the scaling fits the values actually returned.
        sum += taps[static_cast<std::size_t>(i)];
    }
    const float total = static_cast<float>(sum);
    for (float& tap : taps) {
        tap /= total;
    }
    return taps;
}

}  // namespace sdrdsp_fm
