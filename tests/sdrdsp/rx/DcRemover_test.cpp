#include "sdrdsp/rx/DcRemover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace sdrdsp_rx {
namespace {

struct Block {
    std::vector<float> i, q;
};

Block noisyDc(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Block b{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        b.i[k] = 0.03f + g(rng);
        b.q[k] = -0.02f + g(rng);
    }
    return b;
}

// The lane form agrees with the one-pole rule sample for sample, whatever
// the block length (short blocks and the 0 to 3 leftover samples take the
// one-pole rule themselves).
TEST(DcRemover, BlockParallelEqualsOnePole) {
    const double alpha = 1.0 - std::exp(-2.0 * M_PI * 10.0 / 48000.0);
    for (std::size_t n : {63u, 64u, 67u, 4099u, 16384u, 20001u}) {
        const Block in = noisyDc(n, static_cast<unsigned>(n));
        Block a = in;
        Block b = in;
        DcRemover one, lanes;
        one.setAlpha(alpha);
        lanes.setAlpha(alpha);
        // Start both from the same non-zero estimate.
        Block warm = noisyDc(500, 1);
        Block warm2 = warm;
        one.removeOnePole(warm.i.data(), warm.q.data(), 500);
        lanes.removeOnePole(warm2.i.data(), warm2.q.data(), 500);
        one.removeOnePole(a.i.data(), a.q.data(), n);
        lanes.removeBlockParallel(b.i.data(), b.q.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(a.i[k], b.i[k], 1e-6) << n << " sample " << k;
            ASSERT_NEAR(a.q[k], b.q[k], 1e-6) << n << " sample " << k;
        }
        EXPECT_NEAR(one.estimateI(), lanes.estimateI(), 1e-12) << n;
        EXPECT_NEAR(one.estimateQ(), lanes.estimateQ(), 1e-12) << n;
    }
}

// The lane form run straight from int16 samples into complex values gives
// the floats of converting the samples first and running it in place, and
// leaves the same estimate: every length from the shortest it takes, with
// each count of leftover samples, to more than a chunk.
TEST(DcRemover, LanesFromInt16GiveTheFloatsOfTheConvertedBlock) {
    const double alpha = 1.0 - std::exp(-2.0 * M_PI * 10.0 / 2e6);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(-9000, 12000);
    for (std::size_t n : {64u, 65u, 66u, 67u, 1000u, 16384u, 16387u}) {
        std::vector<std::int16_t> i(n), q(n);
        for (std::size_t k = 0; k < n; ++k) {
            i[k] = static_cast<std::int16_t>(u(rng));
            q[k] = static_cast<std::int16_t>(-u(rng) / 2);
        }
        DcRemover direct, converted;
        for (DcRemover* dc : {&direct, &converted}) {
            dc->setAlpha(alpha);
            Block warm = noisyDc(300, 2);
            dc->removeOnePole(warm.i.data(), warm.q.data(), 300);
        }
        std::vector<std::complex<float>> out(n);
        direct.correctInt16(i.data(), q.data(), n, out.data());
        Block b{std::vector<float>(n), std::vector<float>(n)};
        for (std::size_t k = 0; k < n; ++k) {
            b.i[k] = static_cast<float>(i[k]) / 32768.0f;
            b.q[k] = static_cast<float>(q[k]) / 32768.0f;
        }
        converted.removeBlockParallel(b.i.data(), b.q.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(out[k].real(), b.i[k]) << n << " sample " << k;
            ASSERT_EQ(out[k].imag(), b.q[k]) << n << " sample " << k;
        }
        EXPECT_EQ(direct.estimateI(), converted.estimateI()) << n;
        EXPECT_EQ(direct.estimateQ(), converted.estimateQ()) << n;
    }
}

// The baseline build of the lane form and of the block form gives the floats
// and the estimates of the processor's own (AVX2 where it has it): in place
// from floats, from int16 into complex values, and moving the estimate over
// raw samples, at lengths with each count of leftover steps and samples.
TEST(DcRemover, BothBuildsGiveTheSameFloats) {
    const double alpha = 1.0 - std::exp(-2.0 * M_PI * 10.0 / 2e6);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(-20000, 20000);
    for (std::size_t n : {64u, 67u, 70u, 255u, 257u, 1000u, 16384u, 16387u}) {
        std::vector<std::int16_t> i(n), q(n);
        for (std::size_t k = 0; k < n; ++k) {
            i[k] = static_cast<std::int16_t>(u(rng));
            q[k] = static_cast<std::int16_t>(u(rng) / 3 + 700);
        }
        DcRemover best, baseline;
        baseline.setVectorBuild(VectorBuild::Baseline);
        std::vector<std::complex<float>> outBest(n), outBaseline(n);
        Block b = noisyDc(n, 4), c = b;
        for (DcRemover* dc : {&best, &baseline}) {
            dc->setAlpha(alpha);
            Block warm = noisyDc(300, 2);
            dc->removeOnePole(warm.i.data(), warm.q.data(), 300);
        }
        best.correctInt16(i.data(), q.data(), n, outBest.data());
        baseline.correctInt16(i.data(), q.data(), n, outBaseline.data());
        ASSERT_EQ(outBest, outBaseline) << n;
        best.removeBlockParallel(b.i.data(), b.q.data(), n);
        baseline.removeBlockParallel(c.i.data(), c.q.data(), n);
        ASSERT_EQ(b.i, c.i) << n;
        ASSERT_EQ(b.q, c.q) << n;
        best.advanceInt16(i.data(), q.data(), n);
        baseline.advanceInt16(i.data(), q.data(), n);
        EXPECT_EQ(best.estimateI(), baseline.estimateI()) << n;
        EXPECT_EQ(best.estimateQ(), baseline.estimateQ()) << n;
    }
}

// A seeded estimate removes a constant from the first sample on, in both
// forms; a second block keeps the estimate.
TEST(DcRemover, SeedRemovesConstantAtOnce) {
    for (bool parallel : {false, true}) {
        DcRemover dc;
        dc.setAlpha(1.0 - std::exp(-2.0 * M_PI * 10.0 / 2e6));
        dc.requestReseed();
        std::vector<float> i(5000, 1000.0f / 32768.0f), q(5000, -500.0f / 32768.0f);
        if (parallel) {
            dc.removeBlockParallel(i.data(), q.data(), i.size());
        } else {
            dc.removeOnePole(i.data(), q.data(), i.size());
        }
        EXPECT_FALSE(dc.reseedPending());
        for (std::size_t k = 0; k < i.size(); ++k) {
            ASSERT_NEAR(i[k], 0.0f, 1e-7) << k;
            ASSERT_NEAR(q[k], 0.0f, 1e-7) << k;
        }
    }
}

// The int16 forms seed with the block's mean and move the estimate where the
// one-pole rule would have it, over pieces of every length up to and past 256.
TEST(DcRemover, Int16FormsFollowTheOnePoleEstimate) {
    const double alpha = 1.0 - std::exp(-2.0 * M_PI * 10.0 / 20000.0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-3000, 5000);
    for (std::size_t n : {1u, 255u, 256u, 257u, 1000u}) {
        std::vector<std::int16_t> i(n), q(n);
        double sumI = 0.0, sumQ = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            i[k] = static_cast<std::int16_t>(u(rng));
            q[k] = static_cast<std::int16_t>(-u(rng));
            sumI += i[k];
            sumQ += q[k];
        }
        DcRemover dc;
        dc.setAlpha(alpha);
        dc.seedFromInt16(i.data(), q.data(), n);  // no seed asked: nothing
        EXPECT_EQ(dc.estimateI(), 0.0);
        dc.requestReseed();
        dc.seedFromInt16(i.data(), q.data(), n);
        EXPECT_FALSE(dc.reseedPending());
        double ei = sumI / 32768.0 / static_cast<double>(n);
        double eq = sumQ / 32768.0 / static_cast<double>(n);
        EXPECT_NEAR(dc.estimateI(), ei, 1e-15) << n;
        EXPECT_NEAR(dc.estimateQ(), eq, 1e-15) << n;
        dc.advanceInt16(i.data(), q.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            ei += (i[k] / 32768.0 - ei) * alpha;
            eq += (q[k] / 32768.0 - eq) * alpha;
        }
        EXPECT_NEAR(dc.estimateI(), ei, 1e-12) << n;
        EXPECT_NEAR(dc.estimateQ(), eq, 1e-12) << n;
    }
}

// A track of a block moves an engine's estimate over any stretch of it, and
// corrects the samples of any stretch, as the one-pole rule run by the engine
// itself would: from any estimate, at every start and length (the stretches
// an engine's frame schedule cuts a block into).
TEST(DcRemover, TrackedStepsFollowTheOnePoleRule) {
    const double alpha = dcAlphaForRate(20000.0);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> u(-3000, 5000);
    const std::size_t n = 3000;
    std::vector<std::int16_t> i(n), q(n);
    for (std::size_t k = 0; k < n; ++k) {
        i[k] = static_cast<std::int16_t>(u(rng));
        q[k] = static_cast<std::int16_t>(-u(rng));
    }
    DcTrack track;
    track.process(i.data(), q.data(), n, alpha);
    ASSERT_EQ(track.size(), n);
    struct Stretch {
        std::size_t from, count;
        bool correct;
    };
    const Stretch stretches[] = {{0, 1, false},   {0, 1, true},     {0, n, false},   {0, n, true},
                                 {17, 255, true}, {17, 256, false}, {999, 2001, true}, {2999, 1, true},
                                 {1500, 0, true}, {400, 1100, false}};
    for (const double start : {0.0, 0.07, -0.4}) {
        for (const Stretch& s : stretches) {
            // The engine's own estimate E, from `start` at sample s.from.
            DcRemover dc;
            dc.setAlpha(alpha);
            std::vector<float> seedI(1, static_cast<float>(start)), seedQ(1, static_cast<float>(-start));
            dc.requestReseed();
            dc.removeOnePole(seedI.data(), seedQ.data(), 1);  // estimate = the seed's value
            double ei = dc.estimateI(), eq = dc.estimateQ();
            std::vector<std::complex<float>> out(s.count);
            if (s.correct) {
                dc.correctTracked(track, s.from, i.data() + s.from, q.data() + s.from, s.count, out.data());
            } else {
                dc.advanceTracked(track, s.from, s.count);
            }
            for (std::size_t k = 0; k < s.count; ++k) {
                const double xi = i[s.from + k] / 32768.0, xq = q[s.from + k] / 32768.0;
                ei += (xi - ei) * alpha;
                eq += (xq - eq) * alpha;
                if (s.correct) {
                    ASSERT_NEAR(out[k].real(), xi - ei, 1e-6) << s.from << "+" << k;
                    ASSERT_NEAR(out[k].imag(), xq - eq, 1e-6) << s.from << "+" << k;
                }
            }
            EXPECT_NEAR(dc.estimateI(), ei, 1e-12) << s.from << " " << s.count << " from " << start;
            EXPECT_NEAR(dc.estimateQ(), eq, 1e-12) << s.from << " " << s.count << " from " << start;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_rx
