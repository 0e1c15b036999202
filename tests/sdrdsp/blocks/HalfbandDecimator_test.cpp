/*
 * Checks the halfband stage that halves the sample rate, first by how many outputs each call
 * gives, then by their values. The value test builds the full symmetric filter from the side taps,
 * convolves directly in double precision and compares every second result. The stage keeps its
 * phase and history between calls, so blocks of odd length must join without a gap.
 */
#include "sdrdsp/blocks/HalfbandDecimator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(HalfbandDecimator, OutputCountsFollowThePhase) {
    struct Step {
        std::size_t count;
        std::size_t outputs;
        int phase;
    };
    // The phase is the state after the call: 0 means the next input completes an output, 1 that
    // one input passes first. A call thus gives (count + 1 - phase before) / 2 outputs, rounded
    // down. From the initial phase 1, five inputs give 2; from phase 0, the next five give 3.
    const Step steps[] = {{5, 2, 0}, {5, 3, 1}, {2, 1, 1}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    HalfbandDecimator stage;
    stage.setTaps(designLagrangeHalfband(3));
    std::vector<float> in(8, 1.0f);
    std::vector<float> outI(8), outQ(8);
    for (const Step& s : steps) {
        EXPECT_EQ(stage.feed(in.data(), in.data(), s.count, outI.data(), outQ.data()), s.outputs) << s.count;
        EXPECT_EQ(stage.phase(), s.phase) << s.count;
    }
}

// The stage equals the full-rate convolution with the 4n-1 point filter,
// sampled at every second input starting with the second, whatever the
// block sizes.
TEST(HalfbandDecimator, EqualsDecimatedConvolution) {
    struct Case {
        const char* name;
        HalfbandTaps taps;
        std::vector<std::size_t> blocks;
    };
    const Case cases[] = {
        {"empty set is 0.25 0.5 0.25", HalfbandTaps{}, {7, 1, 8}},
        {"lagrange 4", designLagrangeHalfband(4), {100, 3, 50, 1, 1, 45}},
        {"kaiser 9", designHalfband(9, 85.0), {64, 64, 72}},
    };
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    for (const Case& c : cases) {
        HalfbandTaps used = c.taps;
        // The stage replaces an empty set by the single tap 0.25, so the reference does the same;
        // the stage itself still gets the empty set below.
        if (used.taps.empty()) {
            used.taps = {0.25f};
        }
        const int n = static_cast<int>(used.taps.size());
        std::vector<double> h(static_cast<std::size_t>(4 * n - 1), 0.0);
        // The centre is 0.5, the side taps sit at even indices from the outside in, mirrored, and
        // the rest stay zero. For n = 2 the seven points are t0, 0, t1, 0.5, t1, 0, t0.
        h[static_cast<std::size_t>(2 * n - 1)] = 0.5;
        for (int i = 0; i < n; ++i) {
            h[static_cast<std::size_t>(2 * i)] = used.taps[static_cast<std::size_t>(i)];
            h[static_cast<std::size_t>(4 * n - 2 - 2 * i)] = used.taps[static_cast<std::size_t>(i)];
        }
        std::size_t total = 0;
        for (std::size_t b : c.blocks) {
            total += b;
        }
        std::vector<float> xi(total), xq(total);
        for (std::size_t k = 0; k < total; ++k) {
            xi[k] = g(rng);
            xq[k] = g(rng);
        }
        HalfbandDecimator stage;
        stage.setTaps(c.taps);
        EXPECT_EQ(stage.tapCount(), n);
        std::vector<float> yi, yq;
        std::size_t at = 0;
        for (std::size_t b : c.blocks) {
            std::vector<float> oi(b + 1), oq(b + 1);
            const std::size_t made = stage.feed(xi.data() + at, xq.data() + at, b, oi.data(), oq.data());
            yi.insert(yi.end(), oi.begin(), oi.begin() + static_cast<long>(made));
            yq.insert(yq.end(), oq.begin(), oq.begin() + static_cast<long>(made));
            at += b;
        }
        // The totals are even (16, 200 and 200), so exactly half the inputs come out.
        ASSERT_EQ(yi.size(), total / 2) << c.name;
        for (std::size_t r = 0; r < yi.size(); ++r) {
            // Output 0 is taken when input 1 arrives, output 1 at input 3, and so on.
            const long newest = static_cast<long>(2 * r + 1);
            double refI = 0.0, refQ = 0.0;
            for (std::size_t j = 0; j < h.size(); ++j) {
                const long idx = newest - static_cast<long>(j);
                // Inputs before the start count as zero, matching a stage whose history begins
                // empty.
                if (idx >= 0) {
                    refI += h[j] * xi[static_cast<std::size_t>(idx)];
                    refQ += h[j] * xq[static_cast<std::size_t>(idx)];
                }
            }
            EXPECT_NEAR(yi[r], refI, 1e-5) << c.name << " output " << r;
            EXPECT_NEAR(yq[r], refQ, 1e-5) << c.name << " output " << r;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
