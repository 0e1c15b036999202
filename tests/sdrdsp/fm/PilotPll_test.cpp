/*
 * Drives the pilot loop with signals synthesised at 192 kHz and compares its phase, lock decisions
 * and recovered stereo difference with values known in closed form. run() samples a function of
 * time, feeds it block by block and returns what the loop wrote. The loop keeps its state between
 * calls, so a test builds up a history from several runs, and `start` lets the signal's time
 * continue where the last run ended. Some tests also read or set the loop's own fields, for state
 * that the outputs do not show.
 */
#include "sdrdsp/fm/PilotPll.h"

#include "sdrdsp/fm/WindowedLowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr double kRate = 192000.0;
constexpr double kTwoPi = 2 * std::numbers::pi;

struct Outputs {
    std::vector<float> difference, cos3, sin3, phase16, quadrature;
};

// Runs the loop over `seconds` of x(t) in blocks of 1536 samples from sample
// `start` on.
Outputs run(PilotPll& pll, const std::function<double(double)>& x, double seconds, std::size_t start = 0) {
    const auto n = static_cast<std::size_t>(seconds * kRate);
    Outputs o;
    // The loop writes through bare pointers, so every vector needs its full length before the
    // first block.
    for (auto* v : {&o.difference, &o.cos3, &o.sin3, &o.phase16, &o.quadrature}) {
        v->resize(n);
    }
    std::vector<float> in(n);
    for (std::size_t k = 0; k < n; ++k) {
        in[k] = static_cast<float>(x(static_cast<double>(start + k) / kRate));
    }
    for (std::size_t at = 0; at < n; at += 1536) {
        // The last block takes what remains: 0.05 s is 9600 samples, six blocks of 1536 and one of
        // 384.
        const std::size_t b = std::min<std::size_t>(1536, n - at);
        pll.processWithWarmup(in.data() + at, b, o.difference.data() + at, o.cos3.data() + at, o.sin3.data() + at,
                              o.phase16.data() + at, o.quadrature.data() + at);
    }
    return o;
}

// Amplitude 0.09 corresponds to 6.75 kHz of deviation, with 75 kHz as full scale. One second holds
// 19000 whole cycles, so runs starting at t = 0 and t = 1 s meet the same phase.
double pilot(double t) { return 0.09 * std::sin(kTwoPi * 19000.0 * t); }

std::vector<float> lowpass(const std::vector<float>& x, double cutoffHz) {
    const std::vector<float> h = designWindowedLowpass(true, cutoffHz / kRate, 2000.0 / kRate);
    std::vector<float> y(x.size(), 0.0f);
    // Outputs before the filter has filled stay zero, so callers must skip them as well as allow
    // for the filter's delay.
    for (std::size_t k = h.size(); k < x.size(); ++k) {
        double acc = 0.0;
        for (std::size_t m = 0; m < h.size(); ++m) {
            acc += h[m] * x[k - m];
        }
        y[k] = static_cast<float>(acc);
    }
    return y;
}

PilotPll configured() {
    PilotPll pll;
    pll.configure(19000.0, kRate, 0.01);
    return pll;
}

TEST(PilotPll, FreeRunsOnSilence) {
    PilotPll pll = configured();
    const Outputs o = run(pll, [](double) { return 0.0; }, 0.05);
    // A sixteenth of the pilot's own step, about 0.0389 rad per sample.
    const double step = kTwoPi * 19000.0 / kRate / 16.0;
    int wraps = 0;
    for (std::size_t k = 1; k < o.phase16.size(); ++k) {
        double d = o.phase16[k] - o.phase16[k - 1];
        if (d < 0) {
            d += kTwoPi;
            ++wraps;
        }
        ASSERT_NEAR(d, step, 1e-4) << k;
    }
    // 0.05 s at 1187.5 Hz: 59 wraps of the bit phase.
    EXPECT_NEAR(wraps, 59, 1);
    EXPECT_FALSE(pll.locked);
    EXPECT_FALSE(pll.present);
}

TEST(PilotPll, LocksOnANinePerCentPilotAndRecoversTheDifference) {
    PilotPll pll = configured();
    run(pll, pilot, 1.0);
    ASSERT_TRUE(pll.locked);
    EXPECT_TRUE(pll.present);
    EXPECT_NEAR(pll.pilotDeviationKhz(), 6.75, 0.1);

    // d(t) = 0.3 sin(2π·1 kHz·t) on the 38 kHz subcarrier, locked to the pilot.
    const auto d = [](double t) { return 0.3 * std::sin(kTwoPi * 1000.0 * t); };
    const std::size_t start = static_cast<std::size_t>(kRate);
    const Outputs o = run(
        pll, [&](double t) { return pilot(t) + d(t) * std::sin(2 * kTwoPi * 19000.0 * t); }, 0.2, start);
    const std::vector<float> diff = lowpass(o.difference, 15000.0);
    const std::vector<float> quad = lowpass(o.quadrature, 15000.0);
    double err = 0.0, q = 0.0, ref = 0.0;
    // The symmetric filter delays by half its length, so diff[k] belongs to d at sample start + k
    // - delay. These design arguments must match those in lowpass(), or the reference slides
    // against the output.
    const std::size_t delay = (designWindowedLowpass(true, 15000.0 / kRate, 2000.0 / kRate).size() - 1) / 2;
    for (std::size_t k = 2000; k < diff.size(); ++k) {
        const double want = d(static_cast<double>(start + k - delay) / kRate);
        err += (diff[k] - want) * (diff[k] - want);
        // An error in the recovered phase would move part of the difference signal into the
        // quadrature output, so its RMS is held to 5 % of the reference too.
        q += quad[k] * quad[k];
        ref += want * want;
    }
    EXPECT_LT(std::sqrt(err / ref), 0.05);
    EXPECT_LT(std::sqrt(q / ref), 0.05);
    EXPECT_TRUE(pll.locked);
}

TEST(PilotPll, UnlocksOneSecondAfterThePilotGoes) {
    PilotPll pll = configured();
    run(pll, pilot, 1.0);
    ASSERT_TRUE(pll.locked);
    // From 0.09 with a 110 ms time constant, the level passes 0.025 after 0.11 · ln(3.6), about
    // 0.14 s, so the lock ends near 1.14 s of silence. The checks at 0.5, 1.1 and 1.6 s lie on
    // both sides of that.
    run(pll, [](double) { return 0.0; }, 0.5);
    EXPECT_FALSE(pll.present);  // the level fell below the off threshold
    EXPECT_TRUE(pll.locked);
    run(pll, [](double) { return 0.0; }, 0.6);
    // The level takes a few time constants to fall below 0.025, then a full
    // second of low level ends the lock.
    EXPECT_TRUE(pll.locked);
    run(pll, [](double) { return 0.0; }, 0.5);
    EXPECT_FALSE(pll.locked);
}

TEST(PilotPll, IntegratorStaysWithinItsLimit) {
    PilotPll pll = configured();
    // A strong tone 2 kHz off drives the integrator into its limit.
    run(pll, [](double t) { return 1.0 * std::sin(kTwoPi * 21000.0 * t); }, 0.3);
    EXPECT_LE(std::fabs(pll.integrator), pll.w0 / 95.0 + 1e-15);
    // The lower bound shows that the tone really drove the integrator; one resting near zero would
    // pass the first check as well.
    EXPECT_GT(std::fabs(pll.integrator), 0.5 * pll.w0 / 95.0);
}

TEST(PilotPll, WarmupTracksThePhaseButHoldsTheLockState) {
    PilotPll pll = configured();
    pll.warmupLeft = static_cast<std::int64_t>(kRate);
    run(pll, pilot, 1.0);
    EXPECT_EQ(pll.warmupLeft, 0);
    EXPECT_FALSE(pll.locked);
    EXPECT_FALSE(pll.present);
    EXPECT_EQ(pll.level, 0.0f);
    // The phase locked meanwhile: the level rises along its 110 ms time
    // constant from the first sample on.
    run(pll, pilot, 0.1, static_cast<std::size_t>(kRate));
    // After 0.1 s this is about 0.054. A loop that still had to pull in would lag behind the
    // curve.
    EXPECT_NEAR(pll.level, 0.09 * (1.0 - std::exp(-0.1 / 0.11)), 0.003);
}

TEST(PilotPll, NanResetsTheLoop) {
    PilotPll pll = configured();
    run(pll, pilot, 1.0);
    ASSERT_TRUE(pll.locked);
    // The first 96 or so samples are good and the rest NaN, so the fault arrives inside a block.
    // The phase must then be exactly zero, not merely close.
    run(pll, [](double t) { return t < 1.0005 ? pilot(t) : std::numeric_limits<double>::quiet_NaN(); }, 0.001,
        static_cast<std::size_t>(kRate));
    EXPECT_FALSE(pll.locked);
    EXPECT_EQ(pll.level, 0.0f);
    EXPECT_EQ(pll.phase, 0.0);
    // Locking again shows that no NaN stayed behind in the recursive state.
    run(pll, pilot, 1.0);
    EXPECT_TRUE(pll.locked);
    EXPECT_NEAR(pll.pilotDeviationKhz(), 6.75, 0.1);
}

}  // namespace
}  // namespace sdrdsp_fm
