/*
 * Pins the Kaiser design functions to hand-computed numbers, library values and scipy. The tap
 * estimate, the window's beta and the Bessel series are checked alone first, then the finished
 * lowpass, which is compared tap by tap with a design computed in Python.
 */
#include "sdrdsp/blocks/KaiserDesign.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace sdrdsp_blocks {
namespace {

// Worked case: 80 dB over 0.05 gives 72.05 / 0.71785 + 1 = 101.37, rounded up to 102, then made
// odd, 103.
TEST(KaiserDesign, TapCountEstimate) {
    struct Case {
        double attenuationDb;
        double transition;
        int taps;
    };
    const Case cases[] = {
        {80.0, 0.05, 103},
        {70.0, 0.01, 435},
        {85.0, 0.1, 55},
        {5.0, 0.5, 5},          // floored at 5
        {60.0, 0.0, 3625411},   // a transition of 0 counts as 1e-6
        {8.95, 0.069656, 5},    // computes 2
    };
    for (const Case& c : cases) {
        const int n = kaiserTapCount(c.attenuationDb, c.transition);
        EXPECT_EQ(n, c.taps) << c.attenuationDb << " dB, " << c.transition;
        EXPECT_EQ(n % 2, 1);
        EXPECT_GE(n, 5);
    }
    // A computed even count becomes the next odd one: (A - 7.95)/(14.357 Δ) + 1 = 20.
    const double transition = (60.0 - 7.95) / (14.357 * 19.0);
    // The slight widening puts the estimate just under 20, so rounding up lands on the even 20 and
    // the step to 21 is what gets tested.
    EXPECT_EQ(kaiserTapCount(60.0, transition * 1.0000001), 21);
}

// An attenuation of exactly 21 dB still gives beta 0; 50 dB still uses the middle formula, with 50
// - 21 = 29, and 80 dB the upper one, with 80 - 8.7 = 71.3.
TEST(KaiserDesign, BetaAndBessel) {
    EXPECT_EQ(kaiserBeta(21.0), 0.0);
    EXPECT_EQ(kaiserBeta(10.0), 0.0);
    EXPECT_DOUBLE_EQ(kaiserBeta(50.0), 0.5842 * std::pow(29.0, 0.4) + 0.07886 * 29.0);
    EXPECT_DOUBLE_EQ(kaiserBeta(80.0), 0.1102 * 71.3);
    EXPECT_EQ(besselI0(0.0), 1.0);
    for (double x : {0.5, 3.0, 7.857, 12.0}) {
        EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-13) << x;
    }
    // Large arguments stop after the term of index 63: the sum falls short.
    EXPECT_LT(besselI0(200.0), std::cyl_bessel_i(0.0, 200.0));
}

TEST(KaiserDesign, LowpassEdgeCases) {
    EXPECT_TRUE(designKaiserLowpass(0, 0.1, 60.0).empty());
    const std::vector<float> one = designKaiserLowpass(1, 0.1, 60.0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], 1.0f);
    for (int n : {5, 64, 103, 435}) {
        const std::vector<float> h = designKaiserLowpass(n, 0.07, 80.0);
        ASSERT_EQ(h.size(), static_cast<std::size_t>(n));
        EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-5) << n;
    }
}

// scipy's firwin with a Kaiser window of the same beta is the same design:
// windowed sinc at the cutoff, scaled to unit gain at 0 Hz.
TEST(KaiserDesign, LowpassMatchesScipy) {
    struct Case {
        int n;
        double cutoff;
        double attenuationDb;
    };
    // The attenuations reach each beta formula: 80 and 70 dB the upper, 40 dB the middle, and 15
    // dB gives beta 0, a rectangular window.
    const Case cases[] = {{103, 0.05, 80.0}, {64, 0.2, 70.0}, {31, 0.11, 40.0}, {9, 0.3, 15.0}};
    for (const Case& c : cases) {
        const std::vector<float> h = designKaiserLowpass(c.n, c.cutoff, c.attenuationDb);
        // firwin counts its cutoff in units of half the sample rate, hence the factor 2.
        const std::string script =
            "import sys, numpy as np\nfrom scipy import signal\n"
            "h = signal.firwin(" + std::to_string(c.n) + ", " + std::to_string(2.0 * c.cutoff) +
            ", window=('kaiser', " + std::to_string(kaiserBeta(c.attenuationDb)) + "), scale=True)\n"
            "open(sys.argv[2], 'wb').write(h.astype(np.float64).tobytes())\n";
        const vs_test::PythonRun run = vs_test::runReferencePython(script);
        ASSERT_TRUE(run.ok) << run.error;
        const std::vector<double> ref = vs_test::fromBytes<double>(run.output);
        ASSERT_EQ(ref.size(), h.size());
        for (std::size_t k = 0; k < h.size(); ++k) {
            EXPECT_NEAR(h[k], ref[k], 2e-6) << "n " << c.n << " tap " << k;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
