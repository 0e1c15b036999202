/*
 * Designs a symmetric low-pass by summing cosines weighted with sampled target gains. combTarget
 * supplies each gain, and designCombLowpass samples it, computes the taps from the centre
 * outwards, mirrors them and scales the result. No state is kept between calls.
 */
#include "sdrdsp/chan/CombLowpass.h"

#include "sdrdsp/blocks/UnitSum.h"
#include "sdrdsp/chan/KaiserLowpass.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_chan {
namespace {

constexpr double kSpacingHz = 10500.0;
constexpr double kStepHz = 5.0;
// 8400 Hz is 0.8 of the spacing, where edge reaches 0, so further points would add nothing.
constexpr int kPoints = 1681;  // 0 to 8400 Hz

// Raised-cosine edge over 0.2 … 0.8 of the spacing.
double edge(double x) {
    if (x <= 0.2) {
        return 1.0;
    }
    if (x >= 0.8) {
        return 0.0;
    }
    return (1.0 + std::cos((x - 0.2) * 5.0 * std::numbers::pi / 3.0)) / 2.0;
}

double power(double x) {
    const double r = edge(x);
    return r * r;
}

}  // namespace

double combTarget(double hz) {
    const double d = hz - kSpacingHz * std::floor(hz / kSpacingHz + 0.5);
    // At 5250 Hz two channels meet: each has edge 0.5 and power 0.25, so den is 0.5 and the target
    // is 1.
    const double den = power(std::fabs(d) / kSpacingHz) + power(std::fabs(d - kSpacingHz) / kSpacingHz) +
                       power(std::fabs(d + kSpacingHz) / kSpacingHz);
    return den > 1e-9 ? edge(hz / kSpacingHz) / den : 0.0;
}

std::vector<float> designCombLowpass(int taps, double rateHz, double beta) {
    if (taps < 0 || !(rateHz > 0.0)) {
        return {};
    }
    std::vector<double> target(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        target[static_cast<std::size_t>(i)] = combTarget(kStepHz * i);
    }
    const int count = taps | 1;
    const int half = count / 2;
    const double i0Beta = besselI0(beta);

    std::vector<double> h(static_cast<std::size_t>(count));
    for (int m = 0; m <= half; ++m) {
        // cos(i·θ) by the angle-addition recurrence.
        const double theta = 2.0 * std::numbers::pi * kStepHz * m / rateHz;
        const double c1 = std::cos(theta);
        const double s1 = std::sin(theta);
        double c = 1.0;
        double s = 0.0;
        double u = target[0];
        for (int i = 1; i < kPoints; ++i) {
            const double cn = c * c1 - s * s1;
            s = s * c1 + c * s1;
            c = cn;
            // Doubled because each frequency above 0 also stands for its negative twin; target[0]
            // counts once.
            u += 2.0 * target[static_cast<std::size_t>(i)] * c;
        }
        // Dividing by half + 1 keeps the outermost tap inside the window's end: 64 taps become 65,
        // and t stops at 32/33.
        const double t = static_cast<double>(m) / (half + 1);
        const double w = kaiserWindow(t, beta, i0Beta);
        h[static_cast<std::size_t>(half - m)] = u * w;
        h[static_cast<std::size_t>(half + m)] = u * w;
    }
    return sdrdsp_blocks::scaleToSum(h);
}

}  // namespace sdrdsp_chan
