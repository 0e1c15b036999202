#include "sdrdsp/chan/KaiserLowpass.h"

#include "sdrdsp/blocks/UnitSum.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_chan {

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
    }
    return sdrdsp_blocks::scaleToSum(h);
}

}  // namespace sdrdsp_chan
