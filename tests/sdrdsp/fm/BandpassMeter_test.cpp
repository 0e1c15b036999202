/*
 * Checks a meter that band-passes a signal around one frequency and tracks the RMS of the result
 * as a smoothed level. Sines test the reading at and beside the centre, and a scipy cascade fed
 * with the same noise tests the level block by block. Since filter and level state carry over from
 * one process call to the next, the tests also cover recovery from a NaN and agreement between the
 * grouped and the single call.
 */
#include "sdrdsp/fm/BandpassMeter.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace sdrdsp_fm {
namespace {

std::vector<float> sine(double hz, double rate, double amplitude, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * k / rate));
    }
    return x;
}

TEST(BandpassMeter, ReadsASineAtItsCentreAtItsRms) {
    BandpassMeter m;
    m.configure(192000.0, 19000.0);
    ASSERT_TRUE(m.enabled);
    // Thirty blocks of 8 ms give the level time to settle: if it closes a quarter of the gap per
    // block while rising, as in the scipy test, under 0.1 % of the gap is left.
    const std::vector<float> x = sine(19000.0, 192000.0, 0.2, 30 * 1536);
    for (std::size_t at = 0; at < x.size(); at += 1536) {
        m.process(x.data() + at, 1536, true);
    }
    EXPECT_NEAR(m.level, 0.2 / std::sqrt(2.0), 0.005);

    BandpassMeter off;  // 2 kHz away: five sections of Q 8 take it far down (the start-up transient decays slowly in the reading)
    off.configure(192000.0, 17000.0);
    for (std::size_t at = 0; at < x.size(); at += 1536) {
        off.process(x.data() + at, 1536, true);
    }
    EXPECT_LT(off.level, 0.05 * m.level);

    BandpassMeter low;
    // 17 kHz is still below half of 44 kHz, yet the meter must stay off here, and process must
    // then leave the level at zero.
    low.configure(44000.0, 17000.0);
    EXPECT_FALSE(low.enabled);
    low.process(x.data(), 1536, true);
    EXPECT_EQ(low.level, 0.0f);
}

TEST(BandpassMeter, NanResetsInsteadOfSticking) {
    BandpassMeter m;
    m.configure(192000.0, 17000.0);
    std::vector<float> x = sine(17000.0, 192000.0, 0.5, 1536);
    m.process(x.data(), x.size(), true);
    // In a recursive filter a NaN feeds back into each later output, so the sections' memory has
    // to be cleared along with the level. The block after this one then reads normally again.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    m.process(x.data(), x.size(), true);
    EXPECT_EQ(m.level, 0.0f);
    for (const BandpassMeter::Section& s : m.sections) {
        EXPECT_EQ(s.y1, 0.0f);
    }
    x[100] = 0.0f;
    m.process(x.data(), x.size(), true);
    EXPECT_GT(m.level, 0.0f);
    EXPECT_TRUE(std::isfinite(m.level));
}

// Five biquads in scipy's sosfilt from the resonator's formulas; the level
// rule applied per block in Python.
TEST(BandpassMeter, LevelMatchesScipyCascade) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> x(8 * 1500);
    for (float& v : x) {
        v = g(rng);
    }
    // The divisor 16 is 2·Q with Q = 8, and dividing by 1 + al gives each section unit gain at its
    // centre. The level closes a quarter of the gap to a block's RMS when rising but only 2 % when
    // falling.
    const char* script =
        "import sys\nimport numpy as np\nfrom scipy import signal\n"
        "x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype='<f4').astype(np.float64)\n"
        "w = 2 * np.pi * 19000 / 192000\nal = np.sin(w) / 16\n"
        "sec = [al / (1 + al), 0, -al / (1 + al), 1, -2 * np.cos(w) / (1 + al), (1 - al) / (1 + al)]\n"
        "y = signal.sosfilt(np.array([sec] * 5), x)\nlevel = 0.0\nout = []\n"
        "for b in range(8):\n"
        "    r = np.sqrt(np.mean(y[b * 1500:(b + 1) * 1500] ** 2))\n"
        "    level += (r - level) * (0.25 if r > level else 0.02)\n"
        "    out.append(level)\n"
        "open(sys.argv[2], 'wb').write(np.array(out, dtype='<f8').tobytes())\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(x));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<double> ref = vs_test::fromBytes<double>(run.output);
    ASSERT_EQ(ref.size(), 8u);
    BandpassMeter m;
    m.configure(192000.0, 19000.0);
    for (int b = 0; b < 8; ++b) {
        m.process(x.data() + b * 1500, 1500, true);
        EXPECT_NEAR(m.level, ref[static_cast<std::size_t>(b)], 1e-3 * ref[static_cast<std::size_t>(b)] + 1e-7) << b;
    }
}

TEST(BandpassMeter, FourAtATimeReadsLikeOneAtATime) {
    const double centres[4] = {17000, 19000, 17000, 19000};
    std::vector<float> inputs[4];
    std::mt19937 rng(9);
    std::normal_distribution<float> g;
    for (auto& in : inputs) {
        in.resize(3000);
        for (float& v : in) {
            v = g(rng);
        }
    }
    for (bool allEnabled : {true, false}) {
        BandpassMeter together[4], alone[4];
        BandpassMeter* ptrs[4];
        const float* ins[4];
        for (int j = 0; j < 4; ++j) {
            // Meter 2 is centred on 17 kHz, which the first test shows disabled at 44 kHz, so 40
            // kHz puts a disabled meter in the middle of the group.
            const double rate = (!allEnabled && j == 2) ? 40000.0 : 192000.0;
            together[j].configure(rate, centres[j]);
            alone[j].configure(rate, centres[j]);
            ptrs[j] = &together[j];
            ins[j] = inputs[j].data();
        }
        for (int b = 0; b < 2; ++b) {
            // The grouped call has to come before the loop, which moves the input pointers on to
            // the next block. The second block checks that the state left by the first is the same
            // too.
            BandpassMeter::processFour(ptrs, ins, 1500);
            for (int j = 0; j < 4; ++j) {
                alone[j].process(ins[j], 1500, true);
                ins[j] += 1500;
            }
        }
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(together[j].level, alone[j].level) << j << " all enabled " << allEnabled;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_fm
