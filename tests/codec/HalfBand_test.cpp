/*
 * Checks a stage that halves the sample rate, both the filter it designs and the samples it puts
 * out. The design is checked by rebuilding the whole impulse response from the coefficients the
 * stage stores, then measuring its gain or comparing it with numpy's. The processing is checked by
 * feeding noise in uneven pieces and comparing the outputs with a direct convolution, once in
 * numpy within a tolerance and once in float exactly. Last, the delay of a cascade is compared
 * with the half-lengths of its stages.
 */
#include "codec/HalfBand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <random>
#include <sstream>

#include "support/ReferencePython.h"

namespace {

using iqpush::HalfBand;

// Only the centre and one side of the odd offsets are stored; the other side mirrors them and the
// even offsets stay zero. With 47 taps and half 23, the last of 12 coefficients (j = 11) lands on
// indices 46 and 0.
std::vector<double> fullTaps(const HalfBand& hb) {
    std::vector<double> t(static_cast<size_t>(hb.taps), 0.0);
    t[static_cast<size_t>(hb.half)] = hb.centre;
    for (size_t j = 0; j < hb.coefs.size(); ++j) {
        t[static_cast<size_t>(hb.half) + 1 + 2 * j] = hb.coefs[j];
        t[static_cast<size_t>(hb.half) - 1 - 2 * j] = hb.coefs[j];
    }
    return t;
}

// Sums the taps against a rotating phasor at f cycles per input sample, so 0.5 is the highest
// frequency. A gain of 1 reads 0 dB, and an exact null reads minus infinity, which still passes an
// upper limit.
double responseDb(const std::vector<double>& taps, double f) {
    std::complex<double> s = 0;
    for (size_t n = 0; n < taps.size(); ++n) s += taps[n] * std::polar(1.0, -2 * M_PI * f * static_cast<double>(n));
    return 20 * std::log10(std::abs(s));
}

struct NoisyIq {
    std::vector<float> i, q;
};

NoisyIq noisyIq(size_t count, float sigma, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> nd(0.0f, sigma);
    NoisyIq x{std::vector<float>(count), std::vector<float>(count)};
    for (size_t n = 0; n < count; ++n) {
        x.i[n] = nd(gen);
        x.q[n] = nd(gen);
    }
    return x;
}

// Runs the pieces of x through the stage in turn, appending its outputs;
// returns the input samples used.
size_t decimateInPieces(HalfBand& hb, const NoisyIq& x, std::initializer_list<int> pieces, std::vector<float>& yi,
                        std::vector<float>& yq) {
    size_t at = 0;
    for (int piece : pieces) {
        // Both channels must be in the stage's own input buffers before process runs. The pieces
        // may not add up to more than x holds, since copy_n checks no bounds.
        std::copy_n(x.i.begin() + static_cast<long>(at), piece, hb.inputI(piece));
        std::copy_n(x.q.begin() + static_cast<long>(at), piece, hb.inputQ(piece));
        // The count is asked for before process, which moves the phase it depends on: a single
        // sample yields no output or one, by turns.
        std::vector<float> oi(static_cast<size_t>(hb.outputCount(piece))), oq(oi.size());
        EXPECT_EQ(hb.process(piece, oi.data(), oq.data()), static_cast<int>(oi.size()));
        yi.insert(yi.end(), oi.begin(), oi.end());
        yq.insert(yq.end(), oq.begin(), oq.end());
        at += static_cast<size_t>(piece);
    }
    return at;
}

TEST(HalfBandDesign, LengthsAndMask) {
    const struct {
        double passEdge, attenuationDb;
        int taps, coefs;
    } cases[] = {{0.2, 70, 47, 12}, {0.2, 90, 59, 15}, {0.1, 70, 19, 5}, {0.05, 90, 19, 5}};
    for (const auto& c : cases) {
        HalfBand hb;
        iqpush::designHalfband(hb, c.passEdge, c.attenuationDb);
        EXPECT_EQ(hb.taps, c.taps) << c.passEdge << " " << c.attenuationDb;
        // A remainder of 3 makes half odd, so the outermost taps fall on odd offsets and are not
        // wasted on zeros. The coefficients then number (half + 1) / 2, as 47 taps give half 23
        // and 12 coefficients.
        EXPECT_EQ(hb.taps % 4, 3);
        EXPECT_EQ(static_cast<int>(hb.coefs.size()), c.coefs);
        EXPECT_EQ(hb.histI.size(), static_cast<size_t>(hb.taps - 1));
        const auto taps = fullTaps(hb);
        EXPECT_NEAR(responseDb(taps, 0.0), 0.0, 1e-5);
        for (double f = 0; f <= c.passEdge; f += 0.005) {
            EXPECT_NEAR(responseDb(taps, f), 0.0, 0.01) << "passband at " << f;
        }
        // The stopband mirrors the passband about a quarter of the input rate: a pass edge of 0.2
        // puts its start at 0.3. The limit leaves 1.5 dB of slack on the attenuation asked for.
        for (double f = 0.5 - c.passEdge; f <= 0.5; f += 0.005) {
            EXPECT_LT(responseDb(taps, f), -c.attenuationDb + 1.5) << "stopband at " << f;
        }
    }
}

TEST(HalfBandDesign, MatchesNumpyKaiser) {
    HalfBand hb;
    iqpush::designHalfband(hb, 0.2, 70);
    // The script builds the ideal half-band response under a Kaiser window and divides by the sum,
    // so the gain at zero frequency is 1. Its inner where only avoids dividing by zero at the
    // centre, whose value is set to 0.5.
    const auto r = vs_test::runReferencePython(R"(
import sys, numpy as np
N = 47; M = 23; A = 70.0
beta = 0.1102 * (A - 8.7)
n = np.arange(-M, M + 1)
h = np.where(n == 0, 0.5, np.sin(np.pi * n / 2) / (np.pi * np.where(n == 0, 1, n)))
t = h * np.kaiser(N, beta)
t /= t.sum()
open(sys.argv[2], 'wb').write(t.astype(np.float64).tobytes())
)");
    ASSERT_TRUE(r.ok) << r.error;
    const auto ref = vs_test::fromBytes<double>(r.output);
    const auto mine = fullTaps(hb);
    ASSERT_EQ(ref.size(), mine.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_NEAR(mine[i], ref[i], 1e-7) << i;
    }
}

// Fed in uneven pieces, the stage gives the decimated convolution: output k
// centred on input 2k - (M - 1), zeros before the first input.
TEST(HalfBandProcess, MatchesReferenceAcrossUnevenBlocks) {
    HalfBand hb;
    iqpush::designHalfband(hb, 0.2, 90);
    const NoisyIq x = noisyIq(1001, 1000.0f, 3);
    const std::vector<float>& xi = x.i;
    const std::vector<float>& xq = x.q;
    std::vector<float> yi, yq;
    decimateInPieces(hb, x, {1, 1, 7, 300, 2, 690}, yi, yq);
    ASSERT_EQ(yi.size(), 500u);
    std::vector<double> in;
    for (size_t n = 0; n < xi.size(); ++n) {
        in.push_back(xi[n]);
        in.push_back(xq[n]);
    }
    const auto taps = fullTaps(hb);
    // The taps travel behind the samples in one array: 1001 interleaved pairs fill the first 2002
    // values, which is where the script splits it. The reference thus tests the convolution alone,
    // using the stage's own taps.
    in.insert(in.end(), taps.begin(), taps.end());
    const auto r = vs_test::runReferencePython(R"(
import sys, numpy as np
d = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.float64)
x = d[:2002].reshape(-1, 2); taps = d[2002:]
N = len(taps); M = (N - 1) // 2
xp = np.concatenate([np.zeros((2 * M, 2)), x, np.zeros((2 * M, 2))])
out = []
for k in range(500):
    c = 2 * k - (M - 1) + 2 * M
    out.append((taps[:, None] * xp[c - M:c + M + 1]).sum(axis=0))
open(sys.argv[2], 'wb').write(np.array(out).astype(np.float64).tobytes())
)",
                                               vs_test::toBytes(in));
    ASSERT_TRUE(r.ok) << r.error;
    const auto ref = vs_test::fromBytes<double>(r.output);
    ASSERT_EQ(ref.size(), 1000u);
    for (size_t k = 0; k < 500; ++k) {
        EXPECT_NEAR(yi[k], ref[2 * k], 0.02) << k;
        EXPECT_NEAR(yq[k], ref[2 * k + 1], 0.02) << k;
    }
}

// Every output is exactly the float that the plain sum gives (the centre
// term, then each coefficient's pair in turn, each product and sum rounded):
// a faster kernel may not change one bit of what a stream's packets carry.
// The pieces cover blocks shorter than a vector step, odd ones and long ones.
TEST(HalfBandProcess, OutputsAreThePlainFloatSumsBitForBit) {
    // The two edges give 59 and 19 taps, so the sums run over 15 and 5 coefficient pairs.
    for (const double passEdge : {0.2, 0.05}) {
        HalfBand hb;
        iqpush::designHalfband(hb, passEdge, 90);
        const int m = hb.half;
        const NoisyIq x = noisyIq(4000, 0.3f, 5);
        const std::vector<float>& xi = x.i;
        const std::vector<float>& xq = x.q;
        std::vector<float> yi, yq;
        const size_t at = decimateInPieces(hb, x, {1, 3, 8, 9, 16, 17, 33, 96, 301, 2, 1, 1024, 7}, yi, yq);
        auto plain = [&](const std::vector<float>& x, size_t k) {
            // The newest input output k needs is c + m = 2k + 1, so it is due as soon as that
            // sample arrives. With m = 29, output 0 is centred on input -28 and reaches input 1.
            const long c = 2 * static_cast<long>(k) - (m - 1);
            auto sample = [&](long n) { return n >= 0 && n < static_cast<long>(at) ? x[static_cast<size_t>(n)] : 0.0f; };
            // The order of the operations matters, because float addition is not associative:
            // adding the pairs in another order could change the last bit.
            float y = hb.centre * sample(c);
            for (size_t j = 0; j < hb.coefs.size(); ++j) {
                const long d = 2 * static_cast<long>(j) + 1;
                y += hb.coefs[j] * (sample(c - d) + sample(c + d));
            }
            return y;
        };
        ASSERT_EQ(yi.size(), at / 2);
        for (size_t k = 0; k < yi.size(); ++k) {
            ASSERT_EQ(yi[k], plain(xi, k)) << "pass edge " << passEdge << ", output " << k;
            ASSERT_EQ(yq[k], plain(xq, k)) << "pass edge " << passEdge << ", output " << k;
        }
    }
}

// The first sample only moves the phase to 1; the second completes a pair, gives one output and
// brings the phase back to 0.
TEST(HalfBandProcess, SingleSamplesAlternatePhase) {
    HalfBand hb;
    iqpush::designHalfband(hb, 0.2, 70);
    float oi[2], oq[2];
    *hb.inputI(1) = 1.0f;
    *hb.inputQ(1) = 1.0f;
    EXPECT_EQ(hb.process(1, oi, oq), 0);
    EXPECT_EQ(hb.phase, 1);
    *hb.inputI(1) = 1.0f;
    *hb.inputQ(1) = 1.0f;
    EXPECT_EQ(hb.process(1, oi, oq), 1);
    EXPECT_EQ(hb.phase, 0);
}

// Powers of zero and below mean no stages and so no delay. One stage has a pass edge of 0.2 and 59
// taps, hence half 29 and a delay of 28.
TEST(HalfBandDelay, CascadeDelay) {
    const struct {
        int power;
        int delay;
    } cases[] = {{0, 0}, {-2, 0}, {1, 28}};
    for (const auto& c : cases) {
        EXPECT_EQ(iqpush::decimatorDelay(c.power, 1e6), c.delay) << c.power;
    }
    // Later stages see a relatively narrower band and are shorter, each
    // weighted by its input-frame spacing.
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        HalfBand hb;
        // The edge is 0.4 of the final rate, 125,000, over the stage's own input rate: 0.05, 0.1
        // and 0.2 for i = 0, 1 and 2.
        iqpush::designHalfband(hb, 0.4 * (1e6 / 8) / (1e6 / (1 << i)), 90);
        sum += (hb.half - 1) * (1 << i);
    }
    EXPECT_EQ(iqpush::decimatorDelay(3, 1e6), sum);
}

}  // namespace
