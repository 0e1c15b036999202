/*
 * Calculates the side taps of half-band filters in double precision and evaluates their response.
 * The designs and responseAt share one index rule: element i lies at the odd distance k = 2n-1-2i
 * from the centre, so two elements stand for distances 3 and 1.
 */
#include "sdrdsp/blocks/HalfbandDesign.h"

#include "sdrdsp/blocks/KaiserDesign.h"
#include "sdrdsp/blocks/UnitSum.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_blocks {

double HalfbandTaps::responseAt(double f) const {
    if (taps.empty()) {
        return 0.5;
    }
    const int n = static_cast<int>(taps.size());
    double h = 0.5;
    for (int i = 0; i < n; ++i) {
        const int k = 2 * n - 1 - 2 * i;
        // Each stored tap counts twice, once per side. At f = 0.25 the cosines of odd k vanish,
        // leaving the centre's 0.5.
        h += 2.0 * taps[static_cast<std::size_t>(i)] * std::cos(2.0 * std::numbers::pi * k * f);
    }
    return std::fabs(h);
}

HalfbandTaps designHalfband(int n, double attenuationDb) {
    const int count = n < 1 ? 1 : n;
    const double beta = kaiserBeta(attenuationDb);
    const double i0 = besselI0(beta);
    std::vector<double> h(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int k = 2 * count - 1 - 2 * i;
        // Dividing by 2n rather than 2n-1 keeps the outermost tap inside the window's end: 3/4 for
        // n = 2.
        const double ratio = static_cast<double>(k) / (2.0 * count);
        const double ideal = std::sin(std::numbers::pi * k / 2.0) / (std::numbers::pi * k);
        h[static_cast<std::size_t>(i)] = ideal * kaiserWindow(ratio, beta, i0);
    }
    return HalfbandTaps{scaleToSum(h, 0.25)};
}

HalfbandTaps designLagrangeHalfband(int n) {
    const int count = n < 1 ? 1 : n;
    HalfbandTaps out;
    out.taps.resize(static_cast<std::size_t>(count));
    for (int idx = 0; idx < count; ++idx) {
        const int k = 2 * count - 1 - 2 * idx;
        double product = 0.5;
        for (int i = -(2 * count - 1); i <= 2 * count - 1; i += 2) {
            if (i != k) {
                // For n = 1 this gives 0.5 · 1/2 = 0.25; for n = 2 the taps are -0.03125 and
                // 0.28125, again summing to 0.25.
                product *= static_cast<double>(-i) / static_cast<double>(k - i);
            }
        }
        out.taps[static_cast<std::size_t>(idx)] = static_cast<float>(product);
    }
    return out;
}

}  // namespace sdrdsp_blocks
