// The half-band halving stage: cut anywhere, it gives the same samples; a
// tone in the kept band passes at unit gain and one that would fold onto it
// is gone; full scale does not wrap.
#include "core/device/airspy/HalvingStage.h"
#include "core/device/airspy/IqConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace zovizid::device::airspy {
namespace {

std::vector<int16_t> tone(double cyclesPerSample, size_t n, double amplitude, bool sine) {
    std::vector<int16_t> v(n);
    for (size_t k = 0; k < n; ++k) {
        const double p = 2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(k);
        v[k] = static_cast<int16_t>(std::lround(amplitude * (sine ? std::sin(p) : std::cos(p))));
    }
    return v;
}

// Amplitude of the complex tone at cyclesPerSample in x (after the settling samples).
double level(const std::vector<int16_t>& i, const std::vector<int16_t>& q, double cyclesPerSample) {
    std::complex<double> acc;
    const size_t from = 64;
    for (size_t k = from; k < i.size(); ++k) {
        const double p = -2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(k);
        acc += std::complex<double>(i[k], q[k]) * std::polar(1.0, p);
    }
    return std::abs(acc) / static_cast<double>(i.size() - from);
}

TEST(HalvingStage, BlocksCutAnywhereGiveTheSameSamples) {
    const std::vector<int16_t> i = tone(0.013, 10'001, 20'000, false), q = tone(0.013, 10'001, 20'000, true);
    HalvingStage whole;
    std::vector<int16_t> wi(HalvingStage::maxOutputs(i.size())), wq(wi.size());
    EXPECT_EQ(whole.process(i.data(), q.data(), i.size(), wi.data(), wq.data()), 5001u);
    wi.resize(5001);
    wq.resize(5001);  // 46 silent + 10,001 inputs: (10,047 - 47) / 2 + 1
    for (size_t cut : {1u, 2u, 7u, 46u, 47u, 48u, 999u}) {
        HalvingStage parts;
        std::vector<int16_t> pi, pq;
        for (size_t pos = 0; pos < i.size(); pos += cut) {
            const size_t n = std::min(cut, i.size() - pos);
            std::vector<int16_t> oi(HalvingStage::maxOutputs(n)), oq(oi.size());
            const size_t got = parts.process(i.data() + pos, q.data() + pos, n, oi.data(), oq.data());
            pi.insert(pi.end(), oi.begin(), oi.begin() + static_cast<std::ptrdiff_t>(got));
            pq.insert(pq.end(), oq.begin(), oq.begin() + static_cast<std::ptrdiff_t>(got));
        }
        EXPECT_EQ(pi, wi) << "cut " << cut;
        EXPECT_EQ(pq, wq) << "cut " << cut;
    }
}

// Every output against the stage as defined: the 47 taps of the converter's
// kernel over inputs 2n .. 2n + 46 of the silent history and the blocks,
// (sum + 16384) >> 15 clamped to int16; full-scale random inputs, and block
// lengths that end anywhere in a vector of outputs.
TEST(HalvingStage, EveryOutputIsTheKernelsDotProduct) {
    uint32_t seed = 7;
    std::vector<int16_t> all(46, 0), gotI, gotQ, allQ(46, 0);
    HalvingStage stage;
    for (size_t count : {1u, 15u, 16u, 17u, 100u, 4096u, 8191u, 3u, 8064u}) {
        std::vector<int16_t> i(count), q(count);
        for (size_t k = 0; k < count; ++k) {
            seed = seed * 1664525u + 1013904223u;
            i[k] = static_cast<int16_t>(seed >> 16);
            q[k] = k % 5 == 0 ? static_cast<int16_t>(-32768) : static_cast<int16_t>(seed);
        }
        all.insert(all.end(), i.begin(), i.end());
        allQ.insert(allQ.end(), q.begin(), q.end());
        std::vector<int16_t> oi(HalvingStage::maxOutputs(count)), oq(oi.size());
        const size_t got = stage.process(i.data(), q.data(), count, oi.data(), oq.data());
        gotI.insert(gotI.end(), oi.begin(), oi.begin() + static_cast<std::ptrdiff_t>(got));
        gotQ.insert(gotQ.end(), oq.begin(), oq.begin() + static_cast<std::ptrdiff_t>(got));
    }
    const auto expected = [](const std::vector<int16_t>& x, size_t n) {
        int32_t acc = 0;
        for (int t = 0; t < kHalfBandTaps; ++t) acc += static_cast<int32_t>(kHalfBandKernel[t]) * x[2 * n + t];
        return static_cast<int16_t>(std::clamp((acc + 16384) >> 15, -32768, 32767));
    };
    ASSERT_EQ(gotI.size(), (all.size() - 47) / 2 + 1);
    for (size_t n = 0; n < gotI.size(); ++n) {
        ASSERT_EQ(gotI[n], expected(all, n)) << "I output " << n;
        ASSERT_EQ(gotQ[n], expected(allQ, n)) << "Q output " << n;
    }
}

TEST(HalvingStage, KeepsTheLowerHalfAndRemovesWhatWouldFold) {
    struct Case {
        double in;  // cycles per input sample
        double minDb, maxDb;
    };
    const Case cases[] = {
        {0.02, -0.1, 0.1},     // deep in the kept band
        {-0.15, -0.1, 0.1},    // near its edge
        {0.40, -200.0, -60.0},  // would fold onto -0.10
        {-0.34, -200.0, -55.0},  // would fold onto 0.16
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> i = tone(c.in, 20'000, 16'000, false), q = tone(c.in, 20'000, 16'000, true);
        HalvingStage stage;
        std::vector<int16_t> oi(HalvingStage::maxOutputs(i.size())), oq(oi.size());
        oi.resize(stage.process(i.data(), q.data(), i.size(), oi.data(), oq.data()));
        oq.resize(oi.size());
        double out = 2.0 * c.in;
        out -= std::round(out);
        const double db = 20.0 * std::log10(std::max(level(oi, oq, out), 1e-9) / 16'000.0);
        EXPECT_GE(db, c.minDb) << c.in;
        EXPECT_LE(db, c.maxDb) << c.in;
    }
}

TEST(HalvingStage, FullScaleSaturatesInsteadOfWrapping) {
    // A full-scale step overshoots after filtering; the overshoot stops at the top.
    std::vector<int16_t> i(400, -32768), q(400, 32767);
    for (size_t k = 200; k < i.size(); ++k) i[k] = 32767, q[k] = -32768;
    HalvingStage stage;
    std::vector<int16_t> oi(HalvingStage::maxOutputs(i.size())), oq(oi.size());
    oi.resize(stage.process(i.data(), q.data(), i.size(), oi.data(), oq.data()));
    oq.resize(oi.size());
    int16_t top = 0, bottom = 0;
    for (size_t k = 120; k < oi.size(); ++k) {
        EXPECT_GE(oi[k], 0) << k;
        EXPECT_LE(oq[k], 0) << k;
        top = std::max(top, oi[k]);
        bottom = std::min(bottom, oq[k]);
    }
    EXPECT_EQ(top, 32767);
    EXPECT_EQ(bottom, -32768);
}

}  // namespace
}  // namespace zovizid::device::airspy
