/*
 * Derives second-order filter coefficients from a rate, a frequency and a Q, and evaluates their
 * power response. Both designers divide by n so that the leading feedback coefficient is 1, which
 * run and powerGainAt take for granted.
 */
#include "sdrdsp/fm/Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace sdrdsp_fm {
namespace {

bool designable(double rate, double f) { return rate > 0.0 && f > 0.0 && f < rate / 2; }

}  // namespace

double Biquad::powerGainAt(double w) const {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double num = std::norm(static_cast<double>(b0) + static_cast<double>(b1) * z1 + static_cast<double>(b2) * z2);
    const double den = std::norm(1.0 + static_cast<double>(a1) * z1 + static_cast<double>(a2) * z2);
    return den > 0.0 ? num / den : 0.0;
}

Biquad designBandpassBiquad(double rate, double centreHz, double q) {
    Biquad s;
    if (!designable(rate, centreHz)) {
        return s;
    }
    const double w = 2 * std::numbers::pi * centreHz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double n = 1 + alpha;
    // b1 stays 0, so the gain is zero at 0 Hz and at rate/2. For centreHz = rate/4 and q = 0.5,
    // alpha is 1 and n is 2, giving b0 = 0.5, b2 = -0.5 and a gain of 1 at the centre.
    s.b0 = static_cast<float>(alpha / n);
    s.b2 = static_cast<float>(-alpha / n);
    s.a1 = static_cast<float>(-2 * std::cos(w) / n);
    s.a2 = static_cast<float>((1 - alpha) / n);
    return s;
}

Biquad designLowpassBiquad(double rate, double cornerHz, double q) {
    Biquad s;
    if (!designable(rate, cornerHz)) {
        return s;
    }
    const double w = 2 * std::numbers::pi * cornerHz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double n = 1 + alpha;
    // With b1 twice b0, the section has a double zero at rate/2 and a gain of 1 at 0 Hz.
    s.b0 = s.b2 = static_cast<float>((1 - std::cos(w)) / 2 / n);
    s.b1 = static_cast<float>((1 - std::cos(w)) / n);
    s.a1 = static_cast<float>(-2 * std::cos(w) / n);
    s.a2 = static_cast<float>((1 - alpha) / n);
    return s;
}

}  // namespace sdrdsp_fm
