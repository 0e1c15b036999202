/*
 * Checks the Kaiser-window low-pass design from its parts up to the finished taps. The window
 * parameter is compared with its closed formulas and the Bessel function with the standard
 * library, then whole designs are compared tap by tap with scipy, which gets the same band edges
 * and attenuation.
 */
#include "sdrdsp/chan/KaiserLowpass.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace sdrdsp_chan {
namespace {

TEST(KaiserLowpass, BetaFromAttenuation) {
    struct Case {
        double attenuationDb;
        double beta;
    };
    const Case cases[] = {
        {10.0, 0.0},
        {21.0, 0.0},  // the middle formula gives exactly 0 at its lower end
        {50.0, 0.5842 * std::pow(29.0, 0.4) + 0.07886 * 29.0},
        {50.0001, 0.1102 * (50.0001 - 8.7)},
        {99.854, 0.1102 * (99.854 - 8.7)},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(kaiserBeta(c.attenuationDb), c.beta) << c.attenuationDb;
    }
    // At 50 dB the middle formula gives about 4.534 and the upper one about 4.551, so this
    // tolerance also shows that 50 itself belongs to the middle formula.
    EXPECT_NEAR(kaiserBeta(50.0), 4.53, 0.01);
}

TEST(KaiserLowpass, BesselI0AgreesWithLibrary) {
    for (double x : {0.0, 0.5, 1.0, 4.53, 10.045, 20.0}) {
        // The ratio makes this a relative error, which matters because I0 grows from 1 at 0 to
        // tens of millions at 20.
        EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-11) << x;
    }
}

TEST(KaiserLowpass, TapCounts) {
    struct Case {
        int requested;
        std::size_t made;
    };
    // An even request is raised to the next odd count, so 0 becomes a single tap, while a negative
    // request gives an empty design.
    const Case cases[] = {{64, 65}, {65, 65}, {4, 5}, {0, 1}, {1, 1}, {-1, 0}};
    for (const Case& c : cases) {
        const auto h = designKaiserLowpass(c.requested, 48000.0, 4000.0, 6000.0, 60.0);
        EXPECT_EQ(h.size(), c.made) << c.requested;
        if (c.made == 1) {
            EXPECT_EQ(h[0], 1.0f);
        }
    }
    EXPECT_TRUE(designKaiserLowpass(33, 0.0, 1.0, 2.0, 60.0).empty());
}

// scipy's firwin makes the same design: a windowed sinc at the mid-point
// cutoff, Kaiser window of Kaiser's beta, scaled to unit gain at 0 Hz.
TEST(KaiserLowpass, MatchesScipyFirwin) {
    struct Case {
        int taps;
        double rate, pass, stop, attenuationDb;
    };
    const Case cases[] = {
        {65, 200000.0, 40000.0, 60000.0, 99.854},  // a bank level prototype
        {5, 200000.0, 40000.0, 60000.0, 13.694},   // eight bins per slot: rectangular
        {33, 48000.0, 3000.0, 4500.0, 40.0},       // middle beta formula
        {128, 1.0, 0.1, 0.15, 70.0},               // even request
    };
    for (const Case& c : cases) {
        const auto h = designKaiserLowpass(c.taps, c.rate, c.pass, c.stop, c.attenuationDb);
        // The design rounds an even count up, so scipy must be asked for the rounded one: 128 | 1
        // is 129, and 65 stays 65.
        const std::vector<double> params{static_cast<double>(c.taps | 1), c.rate, c.pass, c.stop, c.attenuationDb};
        const std::string script = R"PY(
import sys, numpy as np, scipy.signal as s
n, rate, lo, hi, a = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.float64)
h = s.firwin(int(n), (lo + hi) / 2, window=('kaiser', s.kaiser_beta(a)), fs=rate)
open(sys.argv[2], 'wb').write(h.astype(np.float64).tobytes())
)PY";
        const auto run = vs_test::runReferencePython(script, vs_test::toBytes(params));
        ASSERT_TRUE(run.ok) << run.error;
        const auto ref = vs_test::fromBytes<double>(run.output);
        ASSERT_EQ(ref.size(), h.size());
        for (std::size_t i = 0; i < h.size(); ++i) {
            EXPECT_NEAR(h[i], ref[i], 1e-7) << "taps " << c.taps << " at " << i;
        }
        // The 0.0 start value makes the sum run in double, which keeps rounding of the addition
        // out of the unit-gain check.
        EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-6);
    }
}

}  // namespace
}  // namespace sdrdsp_chan
