/*
 * Multiplies an ideal sinc by a Kaiser window, tap by tap in double precision, and scales the
 * result as the last step.
 */
#include "sdrdsp/chan/KaiserLowpass.h"

#include "sdrdsp/blocks/UnitSum.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_chan {

std::vector<float> designKaiserLowpass(int taps, double rateHz, double passHz, double stopHz,
                                       double attenuationDb) {
    if (taps < 0 || !(rateHz > 0.0)) {
        return {};
    }
    const double beta = kaiserBeta(attenuationDb);
    const double i0Beta = besselI0(beta);
    // Setting the low bit turns 64 into 65 and keeps 65, so centre is whole and x reaches exactly
    // 0.
    const int count = taps | 1;
    const double centre = (count - 1) / 2.0;
    const double fc = (passHz + stopHz) / 2.0 / rateHz;

    std::vector<double> h(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = i - centre;
        const double ideal = (x == 0.0) ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        // A single tap makes count - 1 zero, so the window is bypassed.
        const double window = taps > 1 ? kaiserWindow(2.0 * x / (count - 1), beta, i0Beta) : 1.0;
        h[static_cast<std::size_t>(i)] = ideal * window;
    }
    return sdrdsp_blocks::scaleToSum(h);
}

}  // namespace sdrdsp_chan
