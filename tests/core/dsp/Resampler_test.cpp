// The fractional resampler: pass-through, output counts and phase carried
// between calls, unit gain, clamping, and its pass band and stop band
// measured by numpy on resampled tones.
#include "core/dsp/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/ReferencePython.h"

namespace zovizid::dsp {
namespace {

std::vector<std::int16_t> ramp(std::size_t n, int scale) {
    std::vector<std::int16_t> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        v[k] = static_cast<std::int16_t>((static_cast<int>(k) * scale) % 30000 - 15000);
    }
    return v;
}

TEST(Resampler, EqualOrNonPositiveRatesPassThrough) {
    struct Case {
        double in, out;
    };
    for (const Case c : {Case{2.0, 2.0}, Case{0.0, 2.0}, Case{2.0, 0.0}, Case{-1.0, 3.0}}) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        Resampler r;
        r.configure(c.in, c.out);
        const auto i = ramp(100, 7);
        const auto q = ramp(100, 13);
        std::vector<std::int16_t> oi{1}, oq{2};
        EXPECT_EQ(r.process(i.data(), q.data(), i.size(), oi, oq), 100u);
        ASSERT_EQ(oi.size(), 101u);
        EXPECT_EQ(std::vector<std::int16_t>(oi.begin() + 1, oi.end()), i);
        EXPECT_EQ(std::vector<std::int16_t>(oq.begin() + 1, oq.end()), q);
    }
}

TEST(Resampler, OutputCountsFollowThePhaseAcrossCalls) {
    Resampler r;
    r.configure(10.0, 2.5);
    EXPECT_DOUBLE_EQ(r.step, 4.0);
    std::vector<std::int16_t> in(1000, 0), oi, oq;
    EXPECT_EQ(r.process(in.data(), in.data(), in.size(), oi, oq), 251u);  // positions 0, 4, ..., 1000
    EXPECT_DOUBLE_EQ(r.position, 4.0);
    EXPECT_EQ(r.process(in.data(), in.data(), in.size(), oi, oq), 250u);  // positions 4 .. 1000
    EXPECT_EQ(oi.size(), 501u);
    EXPECT_EQ(r.histI.size(), Resampler::kTaps);
    r.reset();
    EXPECT_DOUBLE_EQ(r.position, 0.0);
    EXPECT_EQ(r.process(in.data(), in.data(), in.size(), oi, oq), 251u);
}

// One output at a time, as the resampler is defined: the taps interpolated
// between two table rows, then summed in order. The resampler runs outputs
// side by side; every sample must come out as here.
std::size_t referenceProcess(Resampler& r, const std::vector<float>& history, const std::int16_t* inI,
                             const std::int16_t* inQ, std::size_t count, std::vector<std::int16_t>& outI,
                             std::vector<std::int16_t>& outQ, std::vector<float>& nextHistory) {
    std::vector<float> wi(history), wq(history.size());
    std::copy(r.histQ.begin(), r.histQ.end(), wq.begin());
    for (std::size_t k = 0; k < count; ++k) {
        wi.push_back(static_cast<float>(inI[k]));
        wq.push_back(static_cast<float>(inQ[k]));
    }
    std::size_t n = 0;
    double position = r.position;
    const double end = static_cast<double>(count);
    while (position <= end) {
        const double whole = std::floor(position);
        const double v = (position - whole) * Resampler::kPhases;
        const auto row = static_cast<std::uint32_t>(v);
        const auto f = static_cast<float>(v - row);
        const float* r0 = r.table.data() + static_cast<std::size_t>(row) * Resampler::kTaps;
        float yi = 0.0f, yq = 0.0f;
        for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
            const float tap = r0[j] + (r0[j + Resampler::kTaps] - r0[j]) * f;
            yi += wi[static_cast<std::size_t>(whole) + j] * tap;
            yq += wq[static_cast<std::size_t>(whole) + j] * tap;
        }
        const auto round = [](float y) {
            const float v = std::nearbyint(y);
            return static_cast<std::int16_t>(v <= -32768.0f ? -32768 : (v > 32767.0f ? 32767 : v));
        };
        outI.push_back(round(yi));
        outQ.push_back(round(yq));
        position += r.step;
        ++n;
    }
    nextHistory.assign(wi.end() - Resampler::kTaps, wi.end());
    return n;
}

TEST(Resampler, GroupedOutputsAreTheOneByOneSamples) {
    struct Case {
        double in, out;
    };
    // The rates the Airspy and HF+ chains use, a ratio above one, and blocks
    // whose outputs end inside a group of four.
    const Case cases[] = {{2.5e6, 2.0e6}, {768e3, 500e3}, {10e6, 6e6}, {3.0, 7.0}, {1e6, 999'999.0}};
    const std::size_t blocks[] = {4096, 1, 7, 1000, 333, 16384};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        Resampler r;
        r.configure(c.in, c.out);
        std::vector<std::int16_t> gotI{5}, gotQ{6}, wantI{5}, wantQ{6};
        std::uint32_t seed = 1;
        for (std::size_t count : blocks) {
            std::vector<std::int16_t> i(count), q(count);
            for (std::size_t k = 0; k < count; ++k) {
                seed = seed * 1664525u + 1013904223u;
                i[k] = static_cast<std::int16_t>(seed >> 16);
                q[k] = static_cast<std::int16_t>(seed >> 8);
            }
            std::vector<float> next;
            const double position = r.position;
            const std::vector<float> history = r.histI;
            Resampler copy = r;
            const std::size_t want = referenceProcess(copy, history, i.data(), q.data(), count, wantI, wantQ, next);
            ASSERT_EQ(r.process(i.data(), q.data(), count, gotI, gotQ), want) << "from position " << position;
            EXPECT_EQ(r.histI, next);
        }
        EXPECT_EQ(gotI, wantI);
        EXPECT_EQ(gotQ, wantQ);
    }
}

TEST(Resampler, TableRowsHaveUnitGainAndCentredPeaks) {
    Resampler r;
    r.configure(10.0, 2.5);
    ASSERT_EQ(r.table.size(), (Resampler::kPhases + 1) * Resampler::kTaps);
    const float* row0 = r.table.data();
    EXPECT_EQ(row0[15], row0[16]);
    for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
        if (j != 15 && j != 16) {
            EXPECT_LT(row0[j], row0[15]) << j;
        }
    }
    for (std::uint32_t row = 0; row <= Resampler::kPhases; ++row) {
        double sum = 0.0;
        for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
            sum += r.table[row * Resampler::kTaps + j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << row;
    }
    // Row 128 is row 0 one sample later (up to the normalisation of the
    // one tap that falls out of the window).
    const float* row128 = r.table.data() + Resampler::kPhases * Resampler::kTaps;
    EXPECT_EQ(row128[0], 0.0f);
    for (std::uint32_t j = 1; j < Resampler::kTaps; ++j) {
        EXPECT_NEAR(row128[j], row0[j - 1], 1e-3 * std::fabs(row0[j - 1]) + 1e-7) << j;
    }
}

TEST(Resampler, ConstantSettlesToItselfAndLoudInputClamps) {
    struct Case {
        std::int16_t level;
        std::int16_t expected;
    };
    Resampler r;
    r.configure(48000.0, 44100.0);
    for (const Case c : {Case{1000, 1000}, Case{-1000, -1000}, Case{32767, 32767}, Case{-32768, -32768}}) {
        SCOPED_TRACE(c.level);
        r.reset();
        std::vector<std::int16_t> in(400, c.level), oi, oq;
        r.process(in.data(), in.data(), in.size(), oi, oq);
        ASSERT_GT(oi.size(), 100u);
        for (std::size_t k = 40; k < oi.size(); ++k) {
            ASSERT_EQ(oi[k], c.expected) << k;
            ASSERT_EQ(oq[k], c.expected) << k;
        }
    }
}

// Inputs that follow the signs of row 0's taps sum to more than full scale:
// the output must clamp, not wrap to the other sign.
TEST(Resampler, OvershootClampsToFullScale) {
    struct Case {
        std::int16_t positive, negative;
        std::int16_t expected;
    };
    for (const Case c : {Case{32767, -32768, 32767}, Case{-32768, 32767, -32768}}) {
        SCOPED_TRACE(c.expected);
        Resampler r;
        r.configure(2.0, 1.0);  // step 2: every output on row 0
        std::vector<std::int16_t> in(64, 0), oi, oq;
        for (std::uint32_t j = 0; j < Resampler::kTaps; ++j) {
            in[j] = r.table[j] >= 0.0f ? c.positive : c.negative;
        }
        r.process(in.data(), in.data(), in.size(), oi, oq);
        // The output at position 32 reads inputs 0 to 31.
        ASSERT_GT(oi.size(), 16u);
        EXPECT_EQ(oi[16], c.expected);
        EXPECT_EQ(oq[16], c.expected);
    }
}// Resamples tones at several frequencies (given as fractions of the output
// rate) and has numpy measure each output's level at the tone and, for tones
// above the output's Nyquist, at the alias.
TEST(Resampler, PassBandAndStopBandMeasuredByNumpy) {
    constexpr double kIn = 2.4e6;
    constexpr double kOut = 1.0e6;
    constexpr double kAmp = 10000.0;
    constexpr std::size_t kInputs = 96000;
    struct Case {
        double outFraction;  // tone frequency / output rate
        double minDb, maxDb;  // level at the (aliased) tone relative to the input level
    };
    const Case cases[] = {
        {0.05, -0.05, 0.05}, {0.20, -0.05, 0.05}, {0.35, -0.6, 0.05}, {0.45, -7.0, -5.0},  // pass band, edge
        {0.62, -400.0, -60.0}, {0.80, -400.0, -60.0}, {1.10, -400.0, -60.0},            // aliases
    };
    std::string input;
    for (const Case& c : cases) {
        Resampler r;
        r.configure(kIn, kOut);
        std::vector<std::int16_t> i(kInputs), q(kInputs), oi, oq;
        for (std::size_t n = 0; n < kInputs; ++n) {
            const double w = 2.0 * M_PI * c.outFraction * kOut / kIn * static_cast<double>(n);
            i[n] = static_cast<std::int16_t>(std::lround(kAmp * std::cos(w)));
            q[n] = static_cast<std::int16_t>(std::lround(kAmp * std::sin(w)));
        }
        // Three calls of different lengths: the phase must carry over.
        r.process(i.data(), q.data(), 30011, oi, oq);
        r.process(i.data() + 30011, q.data() + 30011, 40000, oi, oq);
        r.process(i.data() + 70011, q.data() + 70011, kInputs - 70011, oi, oq);
        oi.resize(32768);
        oq.resize(32768);
        input += vs_test::toBytes(oi) + vs_test::toBytes(oq);
    }
    const std::string script = R"(
import sys, numpy as np
raw = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.int16).astype(np.float64)
fractions = [0.05, 0.20, 0.35, 0.45, 0.62, 0.80, 1.10]
# The response the design should have: row 0 of a 32-tap Kaiser-windowed
# sinc (beta 7 over 33 samples) cut at 0.45 of the output rate.
g = 2 * 0.45 * 1.0e6 / 2.4e6
taps_t = np.arange(32) - 15.5
h = g * np.sinc(g * taps_t) * np.kaiser(34, 7)[1:33]
h /= h.sum()
out = []
n = 32768
for k, f in enumerate(fractions):
    block = raw[2 * n * k: 2 * n * (k + 1)]
    z = (block[:n] + 1j * block[n:])[1000:]
    w = np.kaiser(len(z), 14)
    alias = f - round(f)
    t = np.arange(len(z))
    level = abs(np.sum(z * w * np.exp(-2j * np.pi * alias * t))) / np.sum(w)
    measured = 20 * np.log10(max(level, 1e-12) / 10000.0)
    model = 20 * np.log10(abs(np.sum(h * np.exp(-2j * np.pi * f / 2.4 * taps_t))))
    out += [measured, model]
open(sys.argv[2], 'wb').write(np.array(out, dtype=np.float64).tobytes())
)";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, input);
    ASSERT_TRUE(run.ok) << run.error;
    const auto levels = vs_test::fromBytes<double>(run.output);
    ASSERT_EQ(levels.size(), 2 * std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].outFraction);
        const double measured = levels[2 * k];
        const double model = levels[2 * k + 1];
        EXPECT_GE(measured, cases[k].minDb);
        EXPECT_LE(measured, cases[k].maxDb);
        if (model > -40.0) {
            // In the pass band the interpolated rows must give the design's response.
            EXPECT_NEAR(measured, model, 0.05);
        }
    }
}

}  // namespace
}  // namespace zovizid::dsp
