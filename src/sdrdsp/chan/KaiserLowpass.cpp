#include "sdrdsp/chan/KaiserLowpass.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_chan {

double kaiserBeta(double attenuationDb) {
    const double a = attenuationDb;
    if (a > 50.0) {
        return 0.1102 * (a - 8.7);
    }
    if (a >= 21.0) {
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    }
    return 0.0;
}

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 49; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-12 * sum) {
            break;
        }
    }
    return sum;
}

std::vector<float> designKaiserLowpass(int taps, double rateHz, double passHz, double stopHz,
                                       double attenuationDb) {
    if (taps < 0 || !(rateHz > 0.0)) {
        return {};
    }
    const double beta = kaiserBeta(attenuationDb);
    const double i0Beta = besselI0(beta);
    const int count = taps | 1;
    const double centre = (count - 1) / 2.0;
    const double fc = (passHz + stopHz) / 2.0 / rateHz;

    std::vector<double> h(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = i - centre;
        const double ideal = (x == 0.0) ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        double window = 1.0;
        if (taps > 1) {
            const double t = 2.0 * x / (count - 1);
            const double v = 1.0 - t * t;
            window = (v > 0.0) ? besselI0(beta * std::sqrt(v)) / i0Beta : 1.0 / i0Beta;
        }
        h[static_cast<std::size_t>(i)] = ideal * window;
        sum += ideal * window;
    }
    // Only a cutoff at 0 Hz (or values that are not numbers) leaves nothing to
    // normalise by.
    if (!std::isfinite(sum) || sum == 0.0) {
        return {};
    }
    std::vector<float> out(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
        out[i] = static_cast<float>(h[i] / sum);
    }
    return out;
}

}  // namespace sdrdsp_chan
