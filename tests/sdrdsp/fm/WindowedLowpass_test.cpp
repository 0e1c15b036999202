/*
 * Compares the designed low-pass taps with the same windowed sinc computed by numpy. Each case
 * first fixes the expected length, then numpyDesign builds a script for that length, runs it and
 * turns the output bytes back into floats for a tap-by-tap check.
 */
#include "sdrdsp/fm/WindowedLowpass.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

struct DesignCase {
    bool blackman;
    double cutoff;
    double transition;
    std::size_t length;
};

// Windowed sinc written in numpy from the window formulas alone: taps rounded
// to float32, scaled by their float32 sum.
std::vector<float> numpyDesign(const DesignCase& c) {
    std::ostringstream script;
    // 17 significant digits let the double cutoff survive the trip through text unchanged.
    script.precision(17);
    script << "import sys\nimport numpy as np\n"
           << "n = " << c.length << "\nfc = " << c.cutoff << "\nblackman = " << (c.blackman ? "True" : "False")
           << "\n"
           << "i = np.arange(n, dtype=np.float64)\nt = i - (n - 1) / 2\n"
           << "h = 2 * fc * np.sinc(2 * fc * t)\n"
           << "w = np.blackman(n) if blackman else np.hamming(n)\n"
           << "taps = (w * h).astype(np.float32)\n"
           << "total = np.float32(taps.astype(np.float64).sum())\n"
           << "open(sys.argv[2], 'wb').write((taps / total).astype('<f4').tobytes())\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script.str());
    // The ASSERT macros return void and cannot be used in this function, so after a failed run the
    // caller's size check has to stop the test.
    EXPECT_TRUE(run.ok) << run.error;
    return vs_test::fromBytes<float>(run.output);
}

TEST(WindowedLowpass, LengthsAndTapsMatchNumpy) {
    // The lengths fit 5.5 / transition with blackman and 3.3 / transition without: 3.3 / 0.0125 =
    // 264, made odd, is 265. The last two fit a transition of 1e-4, not the 5e-5 passed in.
    const DesignCase cases[] = {
        {true, 0.1, 0.0625, 89},   // 88 made odd
        {false, 0.2, 0.5, 9},      // 7 raised to the minimum
        {false, 0.05, 0.0125, 265},
        {true, 0.02, 0.01, 551},
        {true, 0.001, 5e-5, 55001},
        {false, 0.001, 5e-5, 33001},
    };
    for (const DesignCase& c : cases) {
        const std::vector<float> taps = designWindowedLowpass(c.blackman, c.cutoff, c.transition);
        ASSERT_EQ(taps.size(), c.length) << c.cutoff << " " << c.transition;
        const std::vector<float> ref = numpyDesign(c);
        ASSERT_EQ(ref.size(), taps.size());
        double sum = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k) {
            // The absolute term keeps the limit usable for taps near zero, where the relative part
            // vanishes.
            ASSERT_NEAR(taps[k], ref[k], 2e-7 + 1e-5 * std::fabs(ref[k])) << k << " of " << c.length;
            sum += taps[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

}  // namespace
}  // namespace sdrdsp_fm
