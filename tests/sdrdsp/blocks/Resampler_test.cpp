#include "sdrdsp/blocks/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(Resampler, TapsPerPhaseFromTheBandEdges) {
    struct Case {
        double in, out, pass, stop, atten;
    };
    // (A - 7.95)/(14.357 Δ) + 1 with the edges clamped to half the lower rate
    // (and the pass edge 2% of that half below the stop edge), rounded up to
    // a multiple of 8 within 8..1024.
    const Case cases[] = {
        {48000, 48000, 10000, 12000, 60},
        {240000, 48000, 15000, 19000, 70},
        {240000, 48000, 30000, 90000, 70},  // stop clamped to 24000, pass to 23520
        {48000, 48000, 1000, 1e9, 5},       // tiny estimate
        {1e6, 48000, 100, 101, 80},         // huge estimate
    };
    for (const Case& c : cases) {
        Resampler r;
        r.configure(c.in, c.out, c.pass, c.stop, c.atten);
        const double half = 0.5 * std::min(c.in, c.out);
        const double stop = std::min(half, c.stop);
        const double pass = std::max(std::min(stop - 0.02 * half, c.pass), 1.0);
        const double d = 14.357 * std::max((stop - pass) / c.in, 1e-6);
        int n = static_cast<int>(std::ceil((c.atten - 7.95) / d + 1.0));
        n = std::max(n, 5) | 1;
        const int expected = std::clamp((n + 7) / 8 * 8, 8, 1024);
        EXPECT_EQ(r.tapsPerPhase, expected) << c.in << " " << c.pass;
        EXPECT_EQ(r.historyLength(), static_cast<std::size_t>(expected));
        EXPECT_DOUBLE_EQ(r.position(), expected / 2.0 - 1.0);
    }
    Resampler big;
    big.configure(1e6, 48000, 100, 101, 80);
    EXPECT_EQ(big.tapsPerPhase, 1024);
    Resampler small;
    small.configure(48000, 48000, 1000, 1e9, 5);
    EXPECT_EQ(small.tapsPerPhase, 8);
}

// A constant comes out unchanged once the zero history has passed, and a tone
// in the pass band keeps its amplitude, at several rate pairs.
TEST(Resampler, ConstantAndToneAtSeveralRates) {
    struct Case {
        double in, out, pass, stop, toneHz;
    };
    const Case cases[] = {{50000, 48000, 4000, 5000, 1000}, {240000, 48000, 15000, 19000, 5000},
                          {12500, 48000, 2900, 3400, 700}, {48000, 48000, 10000, 12000, 3000}};
    for (const Case& c : cases) {
        Resampler r;
        r.configure(c.in, c.out, c.pass, c.stop, 60.0);
        const std::size_t count = static_cast<std::size_t>(c.in);  // one second
        std::vector<float> dc(count, 0.7f);
        std::vector<float> out;
        r.process(dc.data(), count, out);
        EXPECT_NEAR(static_cast<double>(out.size()), c.out, 1.0 + r.tapsPerPhase * c.out / c.in);
        for (std::size_t k = out.size() / 2; k < out.size(); ++k) {
            ASSERT_NEAR(out[k], 0.7f, 1e-3) << c.in;
        }
        Resampler t;
        t.configure(c.in, c.out, c.pass, c.stop, 60.0);
        std::vector<float> tone(count);
        for (std::size_t k = 0; k < count; ++k) {
            tone[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * c.toneHz * k / c.in));
        }
        std::vector<float> y;
        t.process(tone.data(), count, y);
        double peak = 0.0;
        for (std::size_t k = y.size() / 2; k < y.size(); ++k) {
            peak = std::max(peak, static_cast<double>(std::fabs(y[k])));
        }
        EXPECT_NEAR(peak, 1.0, 5e-3) << c.in;
    }
}

TEST(Resampler, PassbandChangeAndLockStep) {
    Resampler a;
    a.configure(50000, 48000, 4000, 5000, 60.0);
    const double before = a.position();
    a.setPassband(100, 4000, 5000);  // unchanged edges: nothing
    EXPECT_EQ(a.position(), before);
    EXPECT_EQ(a.passHz(), 4000.0);

    // processIq on alike resamplers equals two separate process calls, and so
    // does it on resamplers that differ.
    std::vector<float> xi(3000), xq(3000);
    for (std::size_t k = 0; k < xi.size(); ++k) {
        xi[k] = static_cast<float>(std::sin(0.01 * k));
        xq[k] = static_cast<float>(std::cos(0.013 * k));
    }
    for (bool alike : {true, false}) {
        Resampler p, q, p2, q2;
        p.configure(50000, 48000, 4000, 5000, 60.0);
        q.configure(50000, 48000, alike ? 4000 : 3000, 5000, 60.0);
        p2 = p;
        q2 = q;
        std::vector<float> oi, oq, si, sq;
        for (std::size_t at = 0; at < xi.size(); at += 1000) {
            p.processIq(q, xi.data() + at, xq.data() + at, 1000, oi, oq);
            p2.process(xi.data() + at, 1000, si);
            q2.process(xq.data() + at, 1000, sq);
        }
        EXPECT_EQ(oi, si) << alike;
        EXPECT_EQ(oq, sq) << alike;
    }

    // A change with no cross-fade takes over at the next output: the stream
    // then equals one from a resampler designed with the new edges that has
    // seen the same input.
    Resampler moved, fresh;
    moved.configure(50000, 48000, 4000, 5000, 60.0);
    fresh.configure(50000, 48000, 2000, 3000, 60.0);
    std::vector<float> m, f;
    moved.process(xi.data(), 1500, m);
    moved.setPassband(0, 2000, 3000);
    m.clear();
    moved.process(xi.data() + 1500, 1500, m);
    fresh.process(xi.data(), 1500, f);
    f.clear();
    fresh.process(xi.data() + 1500, 1500, f);
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(m.size(), f.size());
    for (std::size_t k = 0; k < m.size(); ++k) {
        EXPECT_NEAR(m[k], f[k], 1e-5) << k;
    }
}

// A change with a cross-fade of L outputs blends output k (0-based) as
// new + (old - new)·(L - k)/(L + 1), then runs on the new design alone.
TEST(Resampler, PassbandCrossfadeBlendsLinearly) {
    std::vector<float> x(6000);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = static_cast<float>(std::sin(0.02 * k) + 0.5 * std::sin(0.31 * k));
    }
    const std::uint64_t fade = 40;
    Resampler oldOnly, newOnly, faded;
    oldOnly.configure(50000, 48000, 4000, 5000, 60.0);
    newOnly.configure(50000, 48000, 2000, 3000, 60.0);  // same transition: same taps per phase
    faded.configure(50000, 48000, 4000, 5000, 60.0);
    ASSERT_EQ(oldOnly.tapsPerPhase, newOnly.tapsPerPhase);
    std::vector<float> o, n, f;
    oldOnly.process(x.data(), 3000, o);
    newOnly.process(x.data(), 3000, n);
    faded.process(x.data(), 3000, f);
    faded.setPassband(fade, 2000, 3000);
    o.clear();
    n.clear();
    f.clear();
    oldOnly.process(x.data() + 3000, 3000, o);
    newOnly.process(x.data() + 3000, 3000, n);
    faded.process(x.data() + 3000, 3000, f);
    ASSERT_EQ(f.size(), n.size());
    ASSERT_GT(f.size(), fade + 10);
    for (std::size_t k = 0; k < f.size(); ++k) {
        const double weight = k < fade ? static_cast<double>(fade - k) / static_cast<double>(fade + 1) : 0.0;
        EXPECT_NEAR(f[k], n[k] + (o[k] - n[k]) * weight, 1e-5) << k;
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
