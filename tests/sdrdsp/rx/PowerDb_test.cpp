#include "sdrdsp/rx/PowerDb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace sdrdsp_rx {
namespace {

// The vectorised logarithm against the library's over twenty decades and the
// edges: the floor, zero, exact powers of two, the mantissa fold at √2, and
// powers that overflowed a float (infinity).
TEST(PowerDb, MatchesLog10AndFloors) {
    std::vector<float> p;
    for (double v = 1e-22; v < 1e6; v *= 1.0137) {
        p.push_back(static_cast<float>(v));
    }
    for (float v : {0.0f, 1e-20f, 1.0000001e-20f, 0.5f, 1.0f, 2.0f, 1.41421356f, 1.41421357f, FLT_MAX, -3.0f}) {
        p.push_back(v);
    }
    p.push_back(INFINITY);
    const std::size_t n = p.size();
    std::vector<float> fast(n), ref(n);
    for (std::size_t first : {std::size_t{0}, n / 3}) {
        powerToDb(p.data(), n, first, fast.data(), n);
        powerToDbReference(p.data(), n, first, ref.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const double v = p[(first + k) % n];
            if (v <= 1e-20f) {
                ASSERT_EQ(fast[k], -200.0f) << v;
            } else if (v >= FLT_MAX) {
                ASSERT_NEAR(fast[k], 10.0 * std::log10(FLT_MAX), 1e-3) << v;
            } else {
                ASSERT_NEAR(fast[k], ref[k], 1e-4) << v;
            }
        }
    }
    // A short row (fewer values than one vector) and a count below n.
    std::vector<float> three(3);
    powerToDb(p.data() + 1000, 3, 2, three.data(), 3);
    EXPECT_NEAR(three[0], 10.0 * std::log10(p[1002]), 1e-4);
    EXPECT_NEAR(three[1], 10.0 * std::log10(p[1000]), 1e-4);
    EXPECT_NEAR(three[2], 10.0 * std::log10(p[1001]), 1e-4);
}

// A frame fitted to fewer bins by the peaks of its powers equals the peaks of
// its decibels (as the spectrum readers fit them), to the bit: groups that
// wrap past the end of the transform's order, widths that divide the frame
// and widths that do not, and powers at the floor, below it, empty (negative)
// and beyond the float range.
// The baseline build of the logarithm's loop gives the floats of the
// processor's own (AVX2 where it has it), over the same range and edges and
// every length of a last, partial vector.
TEST(PowerDb, BothBuildsGiveTheSameFloats) {
    std::vector<float> p;
    for (double v = 1e-22; v < 1e30; v *= 1.0071) {
        p.push_back(static_cast<float>(v));
    }
    for (float v : {0.0f, 1e-20f, 1.0000001e-20f, 1.41421356f, 1.41421357f, FLT_MAX, INFINITY, -3.0f, NAN}) {
        p.push_back(v);
    }
    for (std::size_t n : {p.size(), p.size() - 1, p.size() - 3, std::size_t{7}, std::size_t{1}}) {
        std::vector<float> best(n), baseline(n);
        powerToDb(p.data(), n, n / 2, best.data(), n, VectorBuild::Best);
        powerToDb(p.data(), n, n / 2, baseline.data(), n, VectorBuild::Baseline);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(std::memcmp(&best[k], &baseline[k], sizeof(float)), 0) << n << " at " << k;
        }
    }
}

TEST(PowerDb, PeaksOfPowersAreThePeaksOfTheirDecibels) {
    std::vector<float> p;
    for (double v = 1e-23; v < 1e7; v *= 1.173) {
        p.push_back(static_cast<float>(v));
    }
    p.insert(p.end(), {0.0f, 1e-20f, 1.0000001e-20f, -1.0f, FLT_MAX, INFINITY, 1.41421356f, 1.41421357f, NAN});
    // Shuffled by a fixed stride so that each group holds a mixture.
    std::vector<float> mixed(p.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
        mixed[k] = p[(k * 37) % p.size()];
    }
    const std::size_t n = mixed.size();
    ASSERT_NE(n % 37, 0u);
    struct Case {
        std::size_t first, count, w;
    };
    const Case cases[] = {
        {0, n, n / 4}, {n / 2, n, 7}, {n / 2, n, n - 1}, {n - 1, n, 1}, {n / 3, n - 5, 64}, {5, 40, 39},
    };
    for (const Case& c : cases) {
        std::vector<float> db(c.count), peaks(c.w), fitted(c.w);
        powerToDb(mixed.data(), n, c.first, db.data(), c.count);
        for (std::size_t g = 0; g < c.w; ++g) {
            const std::size_t from = g * c.count / c.w;
            const std::size_t to = std::max((g + 1) * c.count / c.w, from + 1);
            peaks[g] = *std::max_element(db.begin() + static_cast<long>(from), db.begin() + static_cast<long>(to));
        }
        for (VectorBuild build : {VectorBuild::Best, VectorBuild::Baseline}) {
            powerPeaksToDb(mixed.data(), n, c.first, c.count, fitted.data(), c.w, build);
            for (std::size_t g = 0; g < c.w; ++g) {
                ASSERT_EQ(fitted[g], peaks[g])
                    << "first " << c.first << " count " << c.count << " w " << c.w << " bin " << g;
            }
        }
    }
}

}  // namespace
}  // namespace sdrdsp_rx
