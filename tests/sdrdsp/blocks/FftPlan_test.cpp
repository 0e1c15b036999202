/*
 * Checks the in-place forward FFT against results known by hand and against numpy on random data.
 * The hand cases settle scaling, the sign of the exponent, the sizes 0 and 1, and a plan set up a
 * second time; numpy covers larger sizes up to 32768. A plan has to be initialised with its size
 * before it transforms, and the data is overwritten, so the input is kept or refilled where it is
 * needed again.
 */
#include "sdrdsp/blocks/FftPlan.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace sdrdsp_blocks {
namespace {

TEST(FftPlan, ImpulseConstantAndDegenerateSizes) {
    for (int n : {2, 8, 256}) {
        FftPlan plan;
        plan.init(n);
        std::vector<std::complex<float>> x(static_cast<std::size_t>(n));
        // The other elements start at zero, so this is an impulse at index 0, whose spectrum is 1
        // in every bin.
        x[0] = 1.0f;
        plan.transform(x.data());
        for (const auto& v : x) {
            EXPECT_NEAR(v.real(), 1.0f, 1e-6);
            EXPECT_NEAR(v.imag(), 0.0f, 1e-6);
        }
        std::fill(x.begin(), x.end(), std::complex<float>(1.0f, 0.0f));
        plan.transform(x.data());
        // The forward transform is unscaled: n ones add up to n in bin 0, for example 256, and
        // cancel in the other bins.
        EXPECT_NEAR(x[0].real(), static_cast<float>(n), 1e-4);
        for (int k = 1; k < n; ++k) {
            EXPECT_NEAR(std::abs(x[static_cast<std::size_t>(k)]), 0.0f, 1e-4) << n << " bin " << k;
        }
    }
    FftPlan one;
    one.init(1);
    // With one point the transform is the identity, so the value must come back exactly.
    std::complex<float> v(3.0f, -2.0f);
    one.transform(&v);
    EXPECT_EQ(v, std::complex<float>(3.0f, -2.0f));
    FftPlan none;
    none.init(0);
    none.transform(nullptr);  // transforms nothing
    EXPECT_EQ(none.size(), 0);
}

TEST(FftPlan, MatchesNumpy) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int n : {4, 64, 1024, 32768}) {
        std::vector<std::complex<float>> x(static_cast<std::size_t>(n));
        for (auto& v : x) {
            v = {g(rng), g(rng)};
        }
        // The transform overwrites y, while x stays as the input for numpy.
        std::vector<std::complex<float>> y = x;
        FftPlan plan;
        plan.init(n);
        plan.transform(y.data());
        const vs_test::PythonRun run = vs_test::runReferencePython(
            "import sys, numpy as np\n"
            "x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.complex64).astype(np.complex128)\n"
            "open(sys.argv[2], 'wb').write(np.fft.fft(x).astype(np.complex128).tobytes())\n",
            vs_test::toBytes(x));
        ASSERT_TRUE(run.ok) << run.error;
        const std::vector<std::complex<double>> ref = vs_test::fromBytes<std::complex<double>>(run.output);
        ASSERT_EQ(ref.size(), y.size());
        double worst = 0.0;
        for (std::size_t k = 0; k < y.size(); ++k) {
            worst = std::max(worst, std::abs(std::complex<double>(y[k]) - ref[k]));
        }
        // Float butterflies: error grows like sqrt(N)·log2(N) ulps of the data.
        EXPECT_LT(worst, 2e-5 * std::sqrt(static_cast<double>(n)) * std::log2(n)) << n;
    }
}

TEST(FftPlan, ReinitChangesSize) {
    FftPlan plan;
    plan.init(16);
    plan.init(8);
    std::vector<std::complex<float>> x(8);
    // An impulse at index 1 shows the sign of the exponent, which one at index 0 cannot: bin 2
    // must be -j, not +j.
    x[1] = 1.0f;  // e^(-j2πk/8)
    plan.transform(x.data());
    for (int k = 0; k < 8; ++k) {
        const double a = -2.0 * M_PI * k / 8.0;
        EXPECT_NEAR(x[static_cast<std::size_t>(k)].real(), std::cos(a), 1e-6);
        EXPECT_NEAR(x[static_cast<std::size_t>(k)].imag(), std::sin(a), 1e-6);
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
