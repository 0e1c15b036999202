// The one Bessel function and Kaiser window every filter design uses.
#include "dspmath/Kaiser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dspmath {
namespace {

// Of the copies this replaced, two stopped their series at 1e-12 of the sum
// (the codec's half-band, the filter bank's prototypes); the one kept runs to
// 1e-17, so every design sees I0 to the last digits at the betas filters use
// and beyond.
TEST(Kaiser, BesselI0MatchesTheLibraryToFourteenDigits) {
    EXPECT_EQ(besselI0(0.0), 1.0);
    for (double x : {0.5, 1.0, 2.5, 5.653, 7.0, 8.96, 12.27, 20.0, 30.0, 40.0}) {
        EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-14) << x;
        EXPECT_EQ(besselI0(-x), besselI0(x)) << x;
    }
}

TEST(Kaiser, WindowIsOneAtTheCentreAndKeepsItsEndValueAtAndPastTheEnds) {
    for (double beta : {0.0, 3.4, 5.653, 7.0, 10.06}) {
        const double i0 = besselI0(beta);
        EXPECT_EQ(kaiserWindow(0.0, beta, i0), 1.0) << beta;
        for (double r : {1.0, -1.0, 1.25}) EXPECT_EQ(kaiserWindow(r, beta, i0), 1.0 / i0) << beta << " " << r;
        double last = 1.0;
        for (double r = 0.05; r < 1.0; r += 0.05) {
            const double w = kaiserWindow(r, beta, i0);
            EXPECT_EQ(w, kaiserWindow(-r, beta, i0)) << beta << " " << r;
            EXPECT_NEAR(w, std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, beta), 1e-13)
                << beta << " " << r;
            if (beta > 0.0) {
                EXPECT_LT(w, last) << "falls towards the ends: " << beta << " " << r;
            }
            last = w;
        }
    }
}

}  // namespace
}  // namespace dspmath
