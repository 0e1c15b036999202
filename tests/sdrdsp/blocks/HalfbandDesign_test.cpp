/*
 * Checks the side taps of the halfband designs, which hold one half of the symmetric filter
 * without its centre of 0.5 and its zeros. Short designs are compared with exact fractions, longer
 * ones by their frequency response, and the Kaiser design with scipy. The sum of 0.25 runs through
 * all of it: two sides and the centre then give a gain of 1 at zero frequency.
 */
#include "sdrdsp/blocks/HalfbandDesign.h"

#include "sdrdsp/blocks/KaiserDesign.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(HalfbandDesign, SmallDesigns) {
    struct Case {
        const char* name;
        HalfbandTaps taps;
        std::vector<float> expected;
    };
    // Taps run from the outermost to the one beside the centre, and each set sums to 0.25: for
    // "lagrange 3", (3 - 25 + 150) / 512 = 128 / 512. A size of 0 gives the same single tap as a
    // size of 1.
    const Case cases[] = {
        {"lagrange 0", designLagrangeHalfband(0), {0.25f}},
        {"lagrange 1", designLagrangeHalfband(1), {0.25f}},
        {"lagrange 2", designLagrangeHalfband(2), {-0.03125f, 0.28125f}},
        {"lagrange 3", designLagrangeHalfband(3), {3.0f / 512.0f, -25.0f / 512.0f, 150.0f / 512.0f}},
        {"kaiser 1 at 85 dB", designHalfband(1, 85.0), {0.25f}},
        {"kaiser 1 at 30 dB", designHalfband(1, 30.0), {0.25f}},
        {"kaiser 0", designHalfband(0, 60.0), {0.25f}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.taps.taps.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(c.taps.taps[i], c.expected[i], 1e-7) << c.name << " tap " << i;
        }
    }
}

TEST(HalfbandDesign, ResponseIsUnityAtDcAndZeroAtHalf) {
    const HalfbandTaps designs[] = {designLagrangeHalfband(4), designLagrangeHalfband(11), designHalfband(6, 85.0),
                                    designHalfband(32, 85.0)};
    for (const HalfbandTaps& d : designs) {
        EXPECT_NEAR(std::accumulate(d.taps.begin(), d.taps.end(), 0.0), 0.25, 1e-6);
        EXPECT_NEAR(d.responseAt(0.0), 1.0, 1e-6);
        // Side taps lie at odd distances from the centre, so at half the rate they all change
        // sign: 0.5 - 2 * 0.25 = 0.
        EXPECT_NEAR(d.responseAt(0.5), 0.0, 1e-6);
        // Half-band symmetry: H(f) + H(0.5 - f) = 1 for a real, non-negative response.
        EXPECT_NEAR(d.responseAt(0.1) + d.responseAt(0.4), 1.0, 1e-3);
    }
    const HalfbandTaps empty;
    // Without side taps only the centre is left, so the response is 0.5 at both frequencies; the
    // 0.25 tap is not filled in here.
    EXPECT_EQ(empty.responseAt(0.0), 0.5);
    EXPECT_EQ(empty.responseAt(0.3), 0.5);
}

// The Kaiser half-band is scipy's windowed sinc at a quarter of the rate
// under the inner 4n-1 points of a Kaiser window of 4n+1 points.
TEST(HalfbandDesign, KaiserMatchesScipy) {
    for (int n : {3, 8, 20}) {
        const HalfbandTaps taps = designHalfband(n, 85.0);
        // For n = 3 the window has 13 points and its inner 11 cover offsets -5 to 5. The slice
        // takes indices 0, 2 and 4, which are offsets -5, -3 and -1, the same outermost-first
        // order as the design.
        const std::string script =
            "import sys, numpy as np\nfrom scipy import signal\n"
            "n = " + std::to_string(n) + "\n"
            "w = signal.windows.kaiser(4 * n + 1, " + std::to_string(kaiserBeta(85.0)) + ")[1:-1]\n"
            "k = np.arange(-(2 * n - 1), 2 * n)\n"
            "h = 0.5 * np.sinc(k / 2.0) * w\n"
            "h = h / h.sum()\n"
            "side = h[0:2 * n - 1:2]\n"
            "open(sys.argv[2], 'wb').write(side.astype(np.float64).tobytes())\n";
        const vs_test::PythonRun run = vs_test::runReferencePython(script);
        ASSERT_TRUE(run.ok) << run.error;
        const std::vector<double> ref = vs_test::fromBytes<double>(run.output);
        ASSERT_EQ(ref.size(), taps.taps.size());
        // The whole filter sums to 1 in the reference; the side taps to 0.25.
        const double scale = 0.25 / std::accumulate(ref.begin(), ref.end(), 0.0);
        for (std::size_t i = 0; i < ref.size(); ++i) {
            EXPECT_NEAR(taps.taps[i], ref[i] * scale, 1e-6) << "n " << n << " tap " << i;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
