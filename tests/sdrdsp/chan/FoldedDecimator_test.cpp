/*
 * Checks a decimating FIR filter on interleaved complex samples against a plain convolution summed
 * in double. One random signal goes through the filter in uneven runs and the joined output must
 * match the direct form, so the samples carried between calls are tested along with the
 * arithmetic. Further tests pin how many samples stay held after a call and which configurations
 * are refused.
 */
#include "sdrdsp/chan/FoldedDecimator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sdrdsp_chan {
namespace {

// Direct form: output m = sum_j h[j]·x[m·D + j].
std::vector<float> direct(const std::vector<float>& h, int decimation, const std::vector<float>& x) {
    std::vector<float> y;
    const std::size_t count = x.size() / 2;
    // Only windows that lie wholly inside the input give an output: 1000 samples with 63 taps and
    // a step of 4 give 235 outputs, the last window starting at 936.
    for (std::size_t p = 0; p + h.size() <= count; p += static_cast<std::size_t>(decimation)) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0; j < h.size(); ++j) {
            re += h[j] * x[2 * (p + j)];
            im += h[j] * x[2 * (p + j) + 1];
        }
        y.push_back(static_cast<float>(re));
        y.push_back(static_cast<float>(im));
    }
    return y;
}

std::vector<float> symmetric(std::size_t taps, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(taps);
    // Running up to taps / 2 inclusive also sets the centre of an odd count: with 5 taps, i = 2
    // writes h[2] through both indices.
    for (std::size_t i = 0; i <= taps / 2; ++i) {
        h[i] = h[taps - 1 - i] = u(rng);
    }
    return h;
}

TEST(FoldedDecimator, MatchesTheDirectFormInAnyRuns) {
    struct Case {
        std::string name;
        std::size_t taps;
        int decimation;
    };
    const Case cases[] = {
        {"one tap", 1, 3},
        {"short", 5, 2},
        {"long", 63, 4},
        {"no decimation", 7, 1},
        // A step longer than the filter skips samples it never holds.
        {"decimation above taps", 3, 8},
        {"one tap, large step", 1, 5},
    };
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    std::vector<float> x(2 * 1000);
    for (float& v : x) {
        v = normal(rng);
    }
    for (const Case& c : cases) {
        const auto h = symmetric(c.taps, static_cast<unsigned>(c.taps));
        FoldedDecimator dec;
        ASSERT_TRUE(dec.configure(c.decimation, h)) << c.name;
        std::vector<float> y;
        std::vector<float> out(x.size());
        std::size_t pos = 0;
        std::size_t run = 1;
        while (pos < x.size() / 2) {
            const std::size_t len = std::min(run, x.size() / 2 - pos);
            const int n = dec.process(x.data() + 2 * pos, static_cast<int>(len), out.data());
            y.insert(y.end(), out.begin(), out.begin() + 2 * n);
            pos += len;
            // The run lengths go 1, 4, 13, 6, 2, 7 and so on, through each length from 1 to 17
            // except 8 before repeating, so window starts fall at many places within a run.
            run = run * 3 % 17 + 1;
        }
        const auto expected = direct(h, c.decimation, x);
        ASSERT_EQ(y.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_NEAR(y[i], expected[i], 1e-5) << c.name << " at " << i;
        }
    }
}

TEST(FoldedDecimator, HoldsWhatTheNextWindowNeeds) {
    FoldedDecimator dec;
    ASSERT_TRUE(dec.configure(2, {0.1f, 0.2f, 0.4f, 0.2f, 0.1f}));
    EXPECT_EQ(dec.foldedCount(), 3);
    std::vector<float> x(2 * 7, 1.0f);
    std::vector<float> out(2 * 7);
    EXPECT_EQ(dec.process(x.data(), 7, out.data()), 2);  // windows at 0 and 2
    // The next window starts at 4, so samples 4, 5 and 6 stay held; it ends at 8, which is why the
    // first single sample below gives nothing and the second completes it.
    EXPECT_EQ(dec.fill(), 3);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_EQ(dec.process(x.data(), 1, out.data()), 0);
    EXPECT_EQ(dec.process(x.data(), 1, out.data()), 1);  // the window at 4
    EXPECT_EQ(dec.process(x.data(), 0, out.data()), 0);
    dec.reset();
    EXPECT_EQ(dec.fill(), 0);
}

TEST(FoldedDecimator, ConfigureRefusals) {
    FoldedDecimator dec;
    // These taps are symmetric and a step of 2 is accepted above, so it is the even count that is
    // refused.
    EXPECT_FALSE(dec.configure(2, {0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_FALSE(dec.configure(2, {}));
    EXPECT_FALSE(dec.configure(0, {1.0f}));
    EXPECT_TRUE(dec.configure(1, {1.0f}));
}

}  // namespace
}  // namespace sdrdsp_chan
