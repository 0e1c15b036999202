#include "codec/Runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// What a wide packet carries may not change by one bit with the kernel
// that converts it: every value against the plain formula, with halves that
// must round to even, values on and past the clamp, and odd frame counts
// that leave a tail.
TEST(RunnerQuantiseWide, ValuesAndClippedFramesAreThoseOfThePlainFormula) {
    const struct {
        int shift;
        double k;
    } cases[] = {{0, 1.0}, {0, 3.5e8}, {3, 1.0e9 / 8.0}, {7, 12'345.678}};
    std::mt19937 rng(17);
    for (const auto& c : cases) {
        const double limit = std::ldexp(1.0, 30 - c.shift);
        const double lo = -limit, hi = limit - 1.0;
        for (const int frames : {1, 2, 7, 64, 257}) {
            std::vector<float> xi(static_cast<size_t>(frames)), xq(xi.size());
            std::uniform_real_distribution<double> u(-1.3 * limit, 1.3 * limit);
            for (size_t f = 0; f < xi.size(); ++f) {
                xi[f] = static_cast<float>(u(rng) / c.k);
                xq[f] = static_cast<float>(u(rng) / c.k);
            }
            if (c.k == 1.0 && frames >= 7) {
                const float special[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, static_cast<float>(hi)};
                std::copy(std::begin(special), std::end(special), xi.begin());
                std::copy(std::begin(special), std::end(special), xq.rbegin());
            }
            std::vector<int32_t> out(2 * xi.size());
            const uint64_t clipped =
                iqpush::quantiseWide(xi.data(), xq.data(), frames, c.k, lo, hi, limit, c.shift, out.data());
            uint64_t expectClipped = 0;
            for (size_t f = 0; f < xi.size(); ++f) {
                const double i = xi[f], q = xq[f];
                if (std::fabs(i * c.k) > limit || std::fabs(q * c.k) > limit) ++expectClipped;
                const auto want = [&](double x) {
                    return static_cast<int32_t>(std::nearbyint(std::clamp(x * c.k, lo, hi))) * (1 << c.shift);
                };
                ASSERT_EQ(out[2 * f], want(i)) << "shift " << c.shift << ", frame " << f << " of " << frames;
                ASSERT_EQ(out[2 * f + 1], want(q)) << "shift " << c.shift << ", frame " << f << " of " << frames;
            }
            EXPECT_EQ(clipped, expectClipped) << "shift " << c.shift << ", " << frames << " frames";
        }
    }
}

}  // namespace
