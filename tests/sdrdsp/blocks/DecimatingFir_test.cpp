/*
 * Checks the decimating filter twice: with a single unit tap, where the outputs show directly
 * which inputs were picked, and against scipy with longer real and complex taps on noise. Both
 * tests feed one filter object block after block, since its history and decimation phase must
 * carry over between calls, and join the returned pieces into a single stream per channel. That
 * stream is then compared with a result that knows nothing of the blocks.
 */
#include "sdrdsp/blocks/DecimatingFir.h"

#include "sdrdsp/blocks/KaiserDesign.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

namespace sdrdsp_blocks {
namespace {

struct Streams {
    std::vector<float> i, q;
};

// Feeds the blocks in order through the same filter and joins what each call returns. The block
// sizes must not add up to more than the input holds, as nothing here checks it.
Streams runBlocks(DecimatingFir& fir, const std::vector<float>& xi, const std::vector<float>& xq,
              const std::vector<std::size_t>& blocks) {
    Streams out;
    std::size_t at = 0;
    for (std::size_t b : blocks) {
        // The spare element keeps the buffers non-empty even for a block of 0; only the first made
        // values count as output.
        std::vector<float> oi(b + 1), oq(b + 1);
        const std::size_t made = fir.process(xi.data() + at, xq.data() + at, b, oi.data(), oq.data());
        out.i.insert(out.i.end(), oi.begin(), oi.begin() + static_cast<long>(made));
        out.q.insert(out.q.end(), oq.begin(), oq.begin() + static_cast<long>(made));
        at += b;
    }
    return out;
}

TEST(DecimatingFir, OutputsFallOnThePhaseGrid) {
    DecimatingFir fir;
    // A single tap of 1 makes each output equal to the input it falls on, so the values name the
    // kept indices.
    fir.init({1.0f}, {}, 3);
    EXPECT_EQ(fir.tapCount, 1);
    const std::vector<float> xi = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<float> xq = {0, -1, -2, -3, -4, -5, -6, -7};
    // The first block covers inputs 0 to 3 and gives outputs 0 and 3; the second covers 4 to 7 and
    // gives only 6. A phase restarted at the block edge would give 4 and 7 instead.
    const Streams r = runBlocks(fir, xi, xq, {4, 4});
    EXPECT_EQ(r.i, (std::vector<float>{0, 3, 6}));
    EXPECT_EQ(r.q, (std::vector<float>{0, -3, -6}));

    DecimatingFir pass;
    pass.init({1.0f}, {}, 0);  // a factor below 1 counts as 1
    EXPECT_EQ(pass.decimation(), 1);
    const Streams p = runBlocks(pass, xi, xq, {3, 5});
    EXPECT_EQ(p.i, xi);

    DecimatingFir nine;
    nine.init(std::vector<float>(9, 0.1f), {}, 1);
    // Nine taps are padded up to 16, while tapCount keeps the number asked for, as the single tap
    // above shows.
    EXPECT_EQ(nine.paddedCount(), 16);
}

// Filtering equals scipy's lfilter of the taps, sampled from output 0 every
// D-th, for real and complex taps, in place and across uneven blocks
// (one larger than the 4096 reserve).
TEST(DecimatingFir, MatchesScipyLfilter) {
    struct Case {
        const char* name;
        int taps;
        int factor;
        bool complexTaps;
        std::vector<std::size_t> blocks;
        bool inPlace;
    };
    const Case cases[] = {
        {"real D1", 33, 1, false, {100, 7, 300}, false},
        {"real D5", 103, 5, false, {5000, 13, 211}, true},
        {"complex D1", 41, 1, true, {64, 65, 1}, false},
        {"complex D3", 17, 3, true, {10, 20, 31}, true},
    };
    std::mt19937 rng(11);
    std::normal_distribution<float> g;
    for (const Case& c : cases) {
        const std::vector<float> re = designKaiserLowpass(c.taps, 0.1, 70.0);
        std::vector<float> im;
        if (c.complexTaps) {
            im.resize(re.size());
            for (std::size_t k = 0; k < re.size(); ++k) {
                // The sine is 0 at the first tap and not mirrored about the middle one, so these
                // taps read differently backwards and a reversed tap order would show.
                im[k] = re[k] * static_cast<float>(std::sin(0.3 * static_cast<double>(k)));
            }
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
        DecimatingFir fir;
        fir.init(re, im, c.factor);
        Streams got;
        if (c.inPlace) {
            std::vector<float> bi = xi, bq = xq;
            std::size_t at = 0;
            for (std::size_t b : c.blocks) {
                // Output is written from the start of the block just read. No more values come out
                // than go in, so the next block's input, at at + b, is still untouched.
                const std::size_t made = fir.process(bi.data() + at, bq.data() + at, b, bi.data() + at, bq.data() + at);
                got.i.insert(got.i.end(), bi.begin() + static_cast<long>(at), bi.begin() + static_cast<long>(at + made));
                got.q.insert(got.q.end(), bq.begin() + static_cast<long>(at), bq.begin() + static_cast<long>(at + made));
                at += b;
            }
        } else {
            got = runBlocks(fir, xi, xq, c.blocks);
        }
        std::vector<std::complex<float>> x(total);
        for (std::size_t k = 0; k < total; ++k) {
            x[k] = {xi[k], xq[k]};
        }
        std::vector<std::complex<float>> h(re.size());
        for (std::size_t k = 0; k < re.size(); ++k) {
            // Real taps go out with a zero imaginary part, so one script serves both kinds.
            h[k] = {re[k], im.empty() ? 0.0f : im[k]};
        }
        // Taps first, then samples, in one run of complex floats; the script splits them at the
        // tap count.
        std::string input = vs_test::toBytes(h) + vs_test::toBytes(x);
        const vs_test::PythonRun run = vs_test::runReferencePython(
            "import sys, numpy as np\nfrom scipy import signal\n"
            "d = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.complex64).astype(np.complex128)\n"
            "h = d[:" + std::to_string(re.size()) + "]\nx = d[" + std::to_string(re.size()) + ":]\n"
            "y = signal.lfilter(h, [1.0], x)[::" + std::to_string(c.factor) + "]\n"
            "open(sys.argv[2], 'wb').write(y.astype(np.complex128).tobytes())\n",
            input);
        ASSERT_TRUE(run.ok) << run.error;
        const std::vector<std::complex<double>> ref = vs_test::fromBytes<std::complex<double>>(run.output);
        // Lengths must agree before the loop indexes both. For "real D5", 5224 samples give
        // outputs at 0, 5, up to 5220, which is 1045.
        ASSERT_EQ(got.i.size(), ref.size()) << c.name;
        for (std::size_t k = 0; k < ref.size(); ++k) {
            EXPECT_NEAR(got.i[k], ref[k].real(), 1e-5) << c.name << " output " << k;
            EXPECT_NEAR(got.q[k], ref[k].imag(), 1e-5) << c.name << " output " << k;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_blocks
