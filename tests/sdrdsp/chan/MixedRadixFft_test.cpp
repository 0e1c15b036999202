/*
 * Checks the complex FFT for sizes whose prime factors are 2, 3 and 5. The plan's stages and
 * factor table are inspected directly, then execute is run on interleaved float data and compared
 * with numpy in both directions. A round trip through a forward and a backward plan confirms that
 * neither direction divides by the size. Sizes that cannot be planned must leave the output buffer
 * as it was.
 */
#include "sdrdsp/chan/MixedRadixFft.h"

#include "sdrdsp/chan/Smooth235.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sdrdsp_chan {
namespace {

std::vector<std::uint32_t> radicesOf(const MixedRadixFft& fft) {
    std::vector<std::uint32_t> r;
    for (const auto& s : fft.stages()) {
        r.push_back(s.radix);
    }
    return r;
}

TEST(MixedRadixFft, PlansRadicesFoursFirst) {
    struct Case {
        int n;
        std::vector<std::uint32_t> radices;
    };
    const Case cases[] = {
        {16, {4, 4}}, {8, {4, 2}}, {18, {2, 3, 3}}, {60, {4, 3, 5}}, {2, {2}}, {1, {}},
    };
    for (const Case& c : cases) {
        MixedRadixFft fft;
        fft.plan(c.n, false);
        EXPECT_EQ(fft.size(), c.n);
        EXPECT_EQ(radicesOf(fft), c.radices) << c.n;
        // Each stage's factors follow the previous stage's: 2·(r − 1)·span floats.
        std::int64_t offset = 0;
        std::int32_t span = 1;
        for (const auto& s : fft.stages()) {
            // For 16 the first radix-4 stage has span 1 and takes 6 floats, so the second starts
            // at offset 6 with span 4 and takes 24. The total of 30 is 2·(16 − 1).
            EXPECT_EQ(s.twiddleOffset, offset);
            EXPECT_EQ(s.span, span);
            offset += 2 * (s.radix - 1) * s.span;
            span *= static_cast<std::int32_t>(s.radix);
        }
        EXPECT_EQ(static_cast<std::int64_t>(fft.twiddles().size()), offset);
    }
}

TEST(MixedRadixFft, SizesWithoutPlanWriteNothing) {
    for (int n : {0, 7, 14, -4}) {
        MixedRadixFft fft;
        fft.plan(n, false);
        EXPECT_EQ(fft.size(), 0) << n;
        EXPECT_TRUE(fft.stages().empty());
        std::vector<float> in(32, 1.0f);
        // The fill value is one a transform of ones would not leave everywhere, so a write by
        // execute on a planless object shows up.
        std::vector<float> out(32, -3.0f);
        std::vector<float> scratch(32);
        fft.execute(in.data(), out.data(), scratch.data());
        for (float v : out) {
            EXPECT_EQ(v, -3.0f);
        }
    }
    MixedRadixFft one;
    // Size 1 is a valid plan with no stages, so execute still has to copy its one complex value
    // from input to output.
    one.plan(1, true);
    const float in[2] = {0.25f, -4.0f};
    float out[2] = {0.0f, 0.0f};
    float scratch[2];
    one.execute(in, out, scratch);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -4.0f);
}

// Every smooth size up to 4096 and some larger ones, both directions,
// against numpy. Float error grows with log N; the bound is relative to the
// size of the result.
TEST(MixedRadixFft, MatchesNumpyForEverySmoothSize) {
    std::vector<int> sizes;
    for (int n = 1; n <= 4096; ++n) {
        if (isSmooth235(static_cast<std::int32_t>(n))) {
            sizes.push_back(n);
        }
    }
    for (int n : {6000, 15625, 20480, 46656, 100000}) {
        sizes.push_back(n);
    }
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<float> input;
    std::vector<double> header;
    for (int n : sizes) {
        // Sizes are sent as doubles so that the script can read the count and the sizes with one
        // type; the samples then start at byte 8 + 8·count.
        header.push_back(n);
        for (int i = 0; i < 2 * n; ++i) {
            input.push_back(normal(rng));
        }
    }
    // numpy's inverse divides by n, so the script multiplies by n to match the unscaled backward
    // transform. It works in double precision and rounds to single only when writing the results.
    const std::string script = R"PY(
import sys, numpy as np
d = open(sys.argv[1], 'rb').read()
count = int(np.frombuffer(d, dtype=np.float64, count=1)[0])
sizes = np.frombuffer(d, dtype=np.float64, count=count, offset=8).astype(int)
x = np.frombuffer(d, dtype=np.complex64, offset=8 + 8 * count).astype(np.complex128)
out = []
pos = 0
for n in sizes:
    v = x[pos:pos + n]
    pos += n
    out.append(np.fft.fft(v))
    out.append(np.fft.ifft(v) * n)
open(sys.argv[2], 'wb').write(np.concatenate(out).astype(np.complex64).tobytes())
)PY";
    std::vector<double> countHeader{static_cast<double>(sizes.size())};
    const auto run = vs_test::runReferencePython(
        script, vs_test::toBytes(countHeader) + vs_test::toBytes(header) + vs_test::toBytes(input));
    ASSERT_TRUE(run.ok) << run.error;
    const auto reference = vs_test::fromBytes<float>(run.output);
    // Each size yields a forward and a backward result of its own length, hence twice the input's
    // float count.
    ASSERT_EQ(reference.size(), input.size() * 2);

    std::size_t in = 0;
    std::size_t ref = 0;
    for (int n : sizes) {
        // The order forward, then backward must match the order in which the script appends its
        // results. Both directions read the same input, so ref moves on after each direction and
        // in only after both.
        for (bool backward : {false, true}) {
            MixedRadixFft fft;
            fft.plan(n, backward);
            std::vector<float> out(2 * static_cast<std::size_t>(n));
            std::vector<float> scratch(out.size());
            fft.execute(input.data() + in, out.data(), scratch.data());
            double err = 0.0;
            double energy = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                const double e = out[i] - reference[ref + i];
                err += e * e;
                energy += static_cast<double>(reference[ref + i]) * reference[ref + i];
            }
            ref += out.size();
            const double relative = std::sqrt(err / energy);
            // The bound is 4e-7 for size 1, 1.6e-6 for 4096 and about 2.1e-6 for 100000.
            EXPECT_LT(relative, 1e-7 * (4.0 + std::log2(static_cast<double>(n))))
                << "size " << n << (backward ? " backward" : " forward");
        }
        in += 2 * static_cast<std::size_t>(n);
    }
}

TEST(MixedRadixFft, ForwardThenInverseScalesByN) {
    for (int n : {12, 360, 1000, 3125}) {
        MixedRadixFft forward;
        MixedRadixFft inverse;
        forward.plan(n, false);
        inverse.plan(n, true);
        std::vector<float> x(2 * static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = std::sin(0.37f * static_cast<float>(i)) + 0.1f;
        }
        std::vector<float> spectrum(x.size());
        std::vector<float> back(x.size());
        std::vector<float> scratch(x.size());
        forward.execute(x.data(), spectrum.data(), scratch.data());
        // The scratch area is shared by the two plans, which works because the calls run one after
        // the other and the spectrum is kept in its own buffer.
        inverse.execute(spectrum.data(), back.data(), scratch.data());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The round trip returns n times the input, so the division belongs to the caller.
            ASSERT_NEAR(back[i] / n, x[i], 2e-5) << "size " << n << " at " << i;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_chan
