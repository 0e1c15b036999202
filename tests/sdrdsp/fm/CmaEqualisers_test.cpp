/*
 * Checks two adaptive equalisers on synthetic FM signals, whose envelope is constant by
 * construction, so that ripple in it shows the effect of an echo. A clean signal must come out
 * unchanged but for a delay, an echo must be largely removed, and an infinite sample must do no
 * lasting harm. Helpers make a signal from a seed, add the echo and reduce the envelope to one
 * ripple figure. FixedCmaEqualiser writes to separate output arrays and is reset before use, while
 * CmaEqualiser works in place and is given its length by init first.
 */
#include "sdrdsp/fm/CmaEqualiser.h"
#include "sdrdsp/fm/FixedCmaEqualiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace sdrdsp_fm {
namespace {

// A constant-envelope FM signal whose frequency wanders widely (about 0.4
// radians per sample), so a short echo makes its envelope ripple.
struct Iq {
    std::vector<float> i, q;
};

// The seed fixes the whole signal, so a test can generate an identical clean copy later instead of
// keeping one.
Iq fmSignal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    Iq s{std::vector<float>(n), std::vector<float>(n)};
    double phase = 0.0;
    double freq = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        // The leak of 0.99 keeps the random walk bounded: steps of about 0.05 rms settle at 0.05 /
        // √(1 − 0.99²), near 0.37 radians per sample.
        freq = 0.99 * freq + 0.3 * u(rng);
        phase += freq;
        s.i[k] = static_cast<float>(0.5 * std::cos(phase));
        s.q[k] = static_cast<float>(0.5 * std::sin(phase));
    }
    return s;
}

// Second ray of `gain` arriving `delay` samples later.
Iq withEcho(const Iq& s, std::size_t delay, float gain) {
    Iq e = s;
    // The first `delay` samples have no echo yet. Reading from s, not e, gives one echo rather
    // than a decaying train of them.
    for (std::size_t k = delay; k < s.i.size(); ++k) {
        e.i[k] += gain * s.i[k - delay];
        e.q[k] += gain * s.q[k - delay];
    }
    return e;
}

// Standard deviation of the power |x|² over its mean, so the figure does not depend on signal
// level. It is 0 for a constant envelope; n must not be 0.
double envelopeSpread(const float* i, const float* q, std::size_t n) {
    double sum = 0.0, sq = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double p = static_cast<double>(i[k]) * i[k] + static_cast<double>(q[k]) * q[k];
        sum += p;
        sq += p * p;
    }
    const double mean = sum / static_cast<double>(n);
    // Rounding can take the variance of a nearly constant envelope just below 0, hence the clamp
    // before the root.
    return std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean)) / mean;
}

TEST(CmaEqualisers, ConstantEnvelopePassesDelayed) {
    const Iq s = fmSignal(20000, 1);
    FixedCmaEqualiser fixed;
    fixed.reset();
    Iq out{std::vector<float>(s.i.size()), std::vector<float>(s.i.size())};
    for (std::size_t at = 0; at < s.i.size(); at += 2000) {
        fixed.process(s.i.data() + at, s.q.data() + at, out.i.data() + at, out.q.data() + at, 2000, 1e-6f);
    }
    // Starts at 16, the delay of the fixed equaliser, since k − 16 is unsigned and would wrap
    // below that.
    for (std::size_t k = 16; k < s.i.size(); k += 97) {
        EXPECT_NEAR(out.i[k], s.i[k - 16], 1e-3) << k;
        EXPECT_NEAR(out.q[k], s.q[k - 16], 1e-3) << k;
    }
    EXPECT_LT(fixed.deviation(), 1e-3f);

    for (int length : {9, 3}) {
        CmaEqualiser eq;
        eq.init(length);
        Iq io = s;
        for (std::size_t at = 0; at < io.i.size(); at += 2000) {
            eq.process(io.i.data() + at, io.q.data() + at, 2000, 2e-4f);
        }
        // The delay is that of the centre tap: 4 samples for length 9, 1 for length 3.
        const std::size_t delay = static_cast<std::size_t>(length / 2);
        for (std::size_t k = delay; k < s.i.size(); k += 97) {
            EXPECT_NEAR(io.i[k], s.i[k - delay], 1e-3) << length << " at " << k;
        }
        EXPECT_LT(eq.deviation(), 1e-3f);
    }
}

TEST(CmaEqualisers, LengthIsOddAndAtLeastThree) {
    // Pairs of requested and resulting length: an even 8 goes up to 9, and anything below 3
    // becomes 3.
    const int cases[][2] = {{0, 3}, {1, 3}, {2, 3}, {8, 9}, {9, 9}, {49, 49}};
    for (const auto& c : cases) {
        CmaEqualiser eq;
        eq.init(c[0]);
        EXPECT_EQ(eq.length(), c[1]) << c[0];
        EXPECT_EQ(eq.deviation(), 0.0f);
    }
    CmaEqualiser none;  // before init: nothing happens
    std::vector<float> i = {1.0f}, q = {0.0f};
    none.process(i.data(), q.data(), 1, 1e-3f);
    EXPECT_EQ(i[0], 1.0f);
}

// A short echo makes the envelope ripple; adapting removes most of it.
TEST(CmaEqualisers, EchoIsEqualisedAway) {
    const Iq clean = fmSignal(400000, 2);
    const Iq echo = withEcho(clean, 2, 0.3f);
    const std::size_t tail = 20000;
    // Only the last 20000 of 400000 samples are judged, after 380000 samples of adaptation.
    const std::size_t from = clean.i.size() - tail;
    const double before = envelopeSpread(echo.i.data() + from, echo.q.data() + from, tail);
    ASSERT_GT(before, 0.05);

    CmaEqualiser eq;
    eq.init(9);
    Iq io = echo;
    for (std::size_t at = 0; at < io.i.size(); at += 2000) {
        eq.process(io.i.data() + at, io.q.data() + at, 2000, 2e-4f);
    }
    EXPECT_LT(envelopeSpread(io.i.data() + from, io.q.data() + from, tail), before / 3) << "configurable";
    // The clean signal left this below 1e-3, so a value above 0.1 shows that the taps themselves
    // have moved.
    EXPECT_GT(eq.deviation(), 0.1f);

    // The decoder's step of 1e-6 adapts over many seconds; a larger one
    // shows the same adaptation within this signal.
    FixedCmaEqualiser fixed;
    fixed.reset();
    Iq out{std::vector<float>(io.i.size()), std::vector<float>(io.i.size())};
    for (std::size_t at = 0; at < io.i.size(); at += 2000) {
        fixed.process(echo.i.data() + at, echo.q.data() + at, out.i.data() + at, out.q.data() + at, 2000, 1e-4f);
    }
    EXPECT_LT(envelopeSpread(out.i.data() + from, out.q.data() + from, tail), before / 3) << "fixed";
    EXPECT_GT(fixed.deviation(), 0.1f);
}

TEST(CmaEqualisers, NonFiniteInputResetsTheTaps) {
    Iq s = fmSignal(4000, 3);
    s.i[1000] = std::numeric_limits<float>::infinity();
    FixedCmaEqualiser fixed;
    fixed.reset();
    Iq out{std::vector<float>(s.i.size()), std::vector<float>(s.i.size())};
    fixed.process(s.i.data(), s.q.data(), out.i.data(), out.q.data(), 2000, 1e-6f);
    // Finite samples 1001 to 1999 follow the infinity in the same call, yet the deviation must
    // read exactly 0 afterwards.
    EXPECT_EQ(fixed.deviation(), 0.0f);
    EXPECT_EQ(fixed.position, 0);

    CmaEqualiser eq;
    eq.init(9);
    eq.process(s.i.data(), s.q.data(), s.i.size(), 2e-4f);
    EXPECT_TRUE(std::isfinite(eq.deviation()));
    // Once the bad sample has left the history the output is the signal again.
    const Iq clean = fmSignal(4000, 3);
    // Length 9 delays by 4, so output 3999 is input 3995. The comparison needs the regenerated
    // signal because s was overwritten in place.
    EXPECT_NEAR(s.i[3999], clean.i[3995], 1e-2);
}

}  // namespace
}  // namespace sdrdsp_fm
