// The Kaiser window's arithmetic, below every part of the tree that designs
// Kaiser-windowed filters (the codec's half-bands, the receiver engine's
// blocks, channels and meters, the drivers' resampler): the Bessel function
// and the window itself, in one home so that the designs cannot drift apart.
#pragma once

#include <cmath>

namespace dspmath {

// Zeroth-order modified Bessel function of the first kind, by its power
// series in x²/4; stops once a term falls below 1e-17 of the sum, at the
// latest after the term of index 63.
inline double besselI0(double x) {
    const double q = x * x / 4.0;
    double sum = 1.0 + q;
    double term = q;
    if (term < 1e-17 * sum) return sum;
    for (int i = 2; i <= 63; ++i) {
        term = term * q / (static_cast<double>(i) * i);
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// The Kaiser window of parameter beta at r, the position in its span from -1
// to 1, with i0Beta = besselI0(beta): I0(beta·√(1 − r²)) / I0(beta). At the
// ends and beyond the window keeps its end value 1 / I0(beta); a kernel that
// must vanish there tests |r| < 1 itself.
inline double kaiserWindow(double r, double beta, double i0Beta) {
    const double v = 1.0 - r * r;
    return besselI0(beta * (v > 0.0 ? std::sqrt(v) : 0.0)) / i0Beta;
}

}  // namespace dspmath
