/*
 * Turns an attenuation and a transition width into a window parameter and a tap count, and builds
 * a low-pass from a windowed sinc. Other designs use the first two functions on their own.
 */
#include "sdrdsp/blocks/KaiserDesign.h"

#include "sdrdsp/blocks/UnitSum.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_blocks {

double kaiserBeta(double attenuationDb) {
    const double a = attenuationDb;
    if (a > 50.0) {
        return 0.1102 * (a - 8.7);
    }
    if (a >= 21.0) {
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    }
    // Beta 0 makes the window 1 throughout, a plain truncated sinc.
    return 0.0;
}

int kaiserTapCount(double attenuationDb, double transition) {
    const double d = transition > 1e-6 ? 14.357 * transition : 14.357 * 1e-6;
    int n = static_cast<int>(std::ceil((attenuationDb - 7.95) / d + 1.0));
    if (n < 5) {
        n = 5;
    }
    // Forces an odd count: 80 dB with a transition of 0.1 gives 52, hence 53.
    return n | 1;
}

std::vector<float> designKaiserLowpass(int n, double cutoff, double attenuationDb) {
    if (n <= 0) {
        return {};
    }
    const double beta = kaiserBeta(attenuationDb);
    const double i0 = besselI0(beta);
    // The centre of symmetry. A single tap has m = 0, where t / m would be 0/0, so its weight is
    // set to 1 below.
    const double m = (n - 1) / 2.0;
    std::vector<double> taps(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        const double t = j - m;
        const double ideal =
            (t == 0.0) ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double w = m != 0.0 ? kaiserWindow(t / m, beta, i0) : 1.0;
        taps[static_cast<std::size_t>(j)] = w * ideal;
    }
    return scaleToSum(taps);
}

}  // namespace sdrdsp_blocks
