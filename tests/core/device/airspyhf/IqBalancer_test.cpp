// The HF+ IQ-imbalance corrector: its transform and tables against numpy,
// the rules of its estimation passes, and image rejection after it has
// decided on a stream with a known imbalance.
#include "core/device/airspyhf/IqBalancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "support/ReferencePython.h"

namespace zovizid::device::airspyhf {
namespace {

// Tests the corrector from its parts up to its effect on a signal. The transform is held to numpy
// and to a bit-exact scalar copy, the tables to their formulas, and the set-point and secant rules
// to small case lists. Later tests push blocks through hf_iq_balancer_process and read the
// corrector's fields to see when it clears, measures or decides. The last one compares image
// levels on a synthetic imbalanced stream. The corrector carries state from block to block, so
// tests that use one create their own.
constexpr int kN = kBalancerFftSize;
constexpr double kTwoPi = 6.283185307179586;

// Pairs hf_iq_balancer_create with its destroy call, so a failed ASSERT that leaves a test early
// still frees the corrector.
struct BalancerDeleter {
    void operator()(hf_iq_balancer* b) const { hf_iq_balancer_destroy(b); }
};
using BalancerPtr = std::unique_ptr<hf_iq_balancer, BalancerDeleter>;

BalancerPtr make(float phase = 0.0f, float amplitude = 0.0f) {
    return BalancerPtr(hf_iq_balancer_create(phase, amplitude));
}

// Flattens to re, im, re, im in single precision, the layout the Python script splits again with
// x[0::2] and x[1::2].
std::vector<float> interleave(const std::vector<HfComplex>& v) {
    std::vector<float> out;
    for (const HfComplex& c : v) {
        out.push_back(c.re);
        out.push_back(c.im);
    }
    return out;
}

TEST(IqBalancer, TransformMatchesNumpyWithTheCentreAtTheMiddle) {
    std::mt19937 rng(7);
    std::normal_distribution<float> d(0.0f, 0.3f);
    std::vector<HfComplex> x(kN);
    for (HfComplex& c : x) c = {d(rng), d(rng)};
    // A tone exactly on bin -700 as well, so the placement is unmistakable.
    for (int n = 0; n < kN; ++n) {
        // The tone has amplitude 1 and turns exactly 700 times in the block, so its samples add in
        // phase to kN in one bin, with no leakage into the others.
        x[n].re += static_cast<float>(std::cos(-kTwoPi * 700 * n / kN));
        x[n].im += static_cast<float>(std::sin(-kTwoPi * 700 * n / kN));
    }
    const auto run = vs_test::runReferencePython(R"(
import sys, numpy as np
x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.float32).astype(np.float64)
z = x[0::2] + 1j * x[1::2]
f = np.fft.fftshift(np.fft.fft(z))
out = np.empty(2 * len(f)); out[0::2] = f.real; out[1::2] = f.imag
open(sys.argv[2], 'wb').write(out.astype(np.float32).tobytes())
)", vs_test::toBytes(interleave(x)));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<float> ref = vs_test::fromBytes<float>(run.output);
    // Two floats per bin. The loop below indexes ref up to 2 * kN - 1, so a short reply must stop
    // the test here.
    ASSERT_EQ(ref.size(), 2u * kN);

    // The transform works in place, so it gets a copy.
    std::vector<HfComplex> f = x;
    hf_iq_balancer_fft(f.data());
    double worst = 0.0;
    for (int k = 0; k < kN; ++k) {
        worst = std::max<double>(worst, std::hypot(f[k].re - ref[2 * k], f[k].im - ref[2 * k + 1]));
    }
    // The twiddles advance by repeated single-precision products: a few parts
    // in 100,000 of the peak.
    EXPECT_LT(worst, 0.1) << "against a peak of " << kN;
    // Bin -700 lands at 2048 - 700 = 1348 once the centre is in the middle. The noise adds about
    // 0.3 * sqrt(4096) = 19 to each component of a bin, so 60 leaves roughly three standard
    // deviations.
    EXPECT_NEAR(f[2048 - 700].re, kN, 60.0);
}

// The transform as its stages are defined, butterfly by butterfly with the
// twiddle advanced per group position. The corrector's decisions hang on
// these values, so the transform must give them to the last bit.
void referenceFft(std::vector<HfComplex>& x) {
    // Plain float products in a fixed order. Regrouping them could round differently and change
    // the expected bits.
    const auto mul = [](HfComplex a, HfComplex b) {
        return HfComplex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    };
    // Bit-reversal reordering: j counts upwards with its carry running from the top bit down, so i
    // = 1, 2, 3 meet j = 2048, 1024, 3072. Swapping only when i < j exchanges each pair once;
    // without the test the second visit would undo the first.
    for (int i = 1, j = 0; i < kN; ++i) {
        int bit = kN >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Each stage joins transforms of length half into transforms of length m, from 2 up to kN.
    for (int m = 2; m <= kN; m <<= 1) {
        const int half = m / 2;
        const double theta = 3.14159265359 / half;
        // The negative sine gives the forward direction, matching np.fft.fft. For m = 4, theta is
        // a quarter turn and the step is about (0, -1).
        const HfComplex step{static_cast<float>(std::cos(theta)), static_cast<float>(-std::sin(theta))};
        HfComplex w{1.0f, 0.0f};
        for (int j = 0; j < half; ++j) {
            for (int k = j; k < kN; k += m) {
                const HfComplex t = mul(w, x[k + half]);
                x[k + half] = {x[k].re - t.re, x[k].im - t.im};
                x[k] = {x[k].re + t.re, x[k].im + t.im};
            }
            // The twiddle is the running product, not a fresh sine and cosine. Its accumulated
            // rounding is part of the expected result, so computing it more exactly here would
            // break the bit comparison.
            w = mul(w, step);
        }
    }
    // Swapping the halves moves frequency zero from index 0 to kN / 2, as fftshift does for an
    // even length.
    for (int i = 0; i < kN / 2; ++i) std::swap(x[i], x[i + kN / 2]);
}

TEST(IqBalancer, TransformGivesTheButterflyByButterflyBits) {
    std::mt19937 rng(11);
    std::normal_distribution<float> d(0.0f, 0.3f);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<HfComplex> x(kN);
        // The third trial has a zero imaginary part throughout, which brings exact zeros into the
        // butterflies.
        for (HfComplex& c : x) c = {d(rng), trial == 2 ? 0.0f : d(rng)};
        std::vector<HfComplex> want = x;
        referenceFft(want);
        hf_iq_balancer_fft(x.data());
        for (int k = 0; k < kN; ++k) {
            // Comparing bytes also tells 0.0 from -0.0, which a float comparison would treat as
            // equal.
            ASSERT_EQ(std::memcmp(&x[k], &want[k], sizeof(HfComplex)), 0) << "bin " << k << " of trial " << trial;
        }
    }
}

// The script rounds the four window coefficients to single precision first but evaluates in
// double. It returns the window and then the boost in one array, hence the kN offset for the boost
// below.
TEST(IqBalancer, WindowAndBoostTablesMatchTheirFormulas) {
    const auto run = vs_test::runReferencePython(R"(
import sys, numpy as np
i = np.arange(4096, dtype=np.float64)
c = [float(np.float32(v)) for v in (0.35875, 0.48829, 0.14128, 0.01168)]
w = c[0] - c[1]*np.cos(2*np.pi*i/4095) + c[2]*np.cos(4*np.pi*i/4095) - c[3]*np.cos(6*np.pi*i/4095)
b = 1.0 / np.exp((2.0*i/163.0)**2) + 0.00001
open(sys.argv[2], 'wb').write(np.concatenate([w, b]).astype(np.float32).tobytes())
)");
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<float> ref = vs_test::fromBytes<float>(run.output);
    ASSERT_EQ(ref.size(), 2u * kN);
    const float* window = hf_iq_balancer_window();
    const float* boost = hf_iq_balancer_boost();
    for (int i = 0; i < kN; ++i) {
        ASSERT_NEAR(window[i], ref[i], 1e-6f) << "window " << i;
        ASSERT_NEAR(boost[i], ref[kN + i], 1e-7f) << "boost " << i;
    }
}

TEST(IqBalancer, SetPointChoosesTheBinAndRestarts) {
    struct Case {
        float w;
        int bin;
    };
    // The point is a fraction of the sample rate: bin = 2048 + 4096 * w, held to 0..4096. So 0.25
    // gives 3072, while 0.6 would give about 4506 and is held at 4096.
    const Case cases[] = {{0.0f, 2048}, {0.25f, 3072}, {0.6f, 4096}, {-0.5f, 0}, {-0.6f, 0}, {0.5f, 4096}, {-0.25f, 1024}};
    BalancerPtr b = make();
    for (const Case& c : cases) {
        // Cleared before each call, so the flag seen afterwards was raised by this set point and
        // not left by the one before.
        b->resetPending = 0;
        hf_iq_balancer_set_point(b.get(), c.w);
        EXPECT_EQ(b->optimalBin, c.bin) << c.w;
        EXPECT_EQ(b->resetPending, 1) << c.w;
    }
}

TEST(IqBalancer, SecantStepIsClampedAndIgnoresSmallDifferences) {
    struct Case {
        float current, test, step;
    };
    // The expected steps are a hundredth of current / (current - test), limited to 0.5 either way.
    // For 2 and 1 the ratio is 2 and the step 0.02; for 60 and 59 it would be 0.6 and is cut to
    // 0.5.
    const Case cases[] = {
        {60.0f, 59.0f, 0.5f},    // ratio 60
        {-60.0f, -59.0f, 0.5f},  // ratio 60 from below
        {60.0f, 61.0f, -0.5f},   // ratio -60
        {2.0f, 1.0f, 0.02f},     // ratio 2
        {5.0f, 4.9f, 0.0f},      // difference 0.1: no step
        {5.0f, 5.05f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(hf_iq_balancer_secant_step(c.current, c.test), c.step) << c.current << " " << c.test;
    }
}

// A pass runs every third filled working buffer: nine blocks of 4096.
void feedPasses(hf_iq_balancer* b, int passes, const std::vector<HfComplex>& block) {
    std::vector<HfComplex> work;
    for (int k = 0; k < 9 * passes; ++k) {
        // Processing overwrites the block, so each call starts from a fresh copy; otherwise
        // corrections would pile up on the same samples.
        work = block;
        hf_iq_balancer_process(b, work.data(), kN, 0);
    }
}

// Phase starts at zero on each call. Feeding the block repeatedly makes a phase jump at the seams
// unless the cycles per block are whole: 0.1 gives 409.6.
std::vector<HfComplex> toneBlock(double cyclesPerSample, float amplitude) {
    std::vector<HfComplex> v(kN);
    for (int n = 0; n < kN; ++n) {
        v[n] = {static_cast<float>(amplitude * std::cos(kTwoPi * cyclesPerSample * n)),
                static_cast<float>(amplitude * std::sin(kTwoPi * cyclesPerSample * n))};
    }
    return v;
}

TEST(IqBalancer, PassesAfterARestartOnlyClearThenStart) {
    BalancerPtr b = make();
    // Raises resetPending, which the first pass below uses up. The count then goes -1, 0, 4, so
    // the first two passes add no measurement.
    hf_iq_balancer_set_point(b.get(), 0.0f);
    const std::vector<HfComplex> tone = toneBlock(0.1, 0.5f);
    feedPasses(b.get(), 1, tone);
    EXPECT_EQ(b->resetPending, 0);
    EXPECT_EQ(b->integratedCount, -1);
    feedPasses(b.get(), 1, tone);
    EXPECT_EQ(b->integratedCount, 0);
    EXPECT_EQ(b->integratedPower, 0.0f) << "nothing measured yet";
    feedPasses(b.get(), 1, tone);
    EXPECT_EQ(b->integratedCount, 4) << "the third pass measures four FFT blocks";
    EXPECT_GT(b->integratedPower, 0.0f);
}

TEST(IqBalancer, ZerosNeverDecide) {
    // Starting from non-zero values shows both a stray step and a fall back to zero.
    BalancerPtr b = make(0.00006f, -0.0045f);
    feedPasses(b.get(), 40, std::vector<HfComplex>(kN, HfComplex{0.0f, 0.0f}));
    EXPECT_EQ(b->historyCount, 0);
    EXPECT_EQ(b->integratedCount, 0);
    EXPECT_FLOAT_EQ(b->phase, 0.00006f);
    EXPECT_FLOAT_EQ(b->amplitude, -0.0045f);
}

TEST(IqBalancer, NoCorrectionLeavesBlocksUnchangedApartFromDc) {
    BalancerPtr b = make();
    const std::vector<HfComplex> tone = toneBlock(0.03, 0.25f);
    std::vector<HfComplex> work = tone;
    hf_iq_balancer_process(b.get(), work.data(), kN, 1);  // no estimation, DC still 0
    for (int n = 0; n < kN; ++n) {
        // Exact equality is right here: with phase and amplitude 0 each component gains 0 times
        // the other and is multiplied by 1.
        ASSERT_EQ(work[n].re, tone[n].re) << n;
        ASSERT_EQ(work[n].im, tone[n].im) << n;
    }
}

TEST(IqBalancer, TheFirstBlockMovesFromTheCorrectionInForceToThePreviousOne) {
    const float phase = 0.00006f, amplitude = -0.0045f;
    BalancerPtr b = make(phase, amplitude);
    const std::vector<HfComplex> tone = toneBlock(0.07, 0.5f);
    // Each component takes a share p of the other, then the gains 1 + g and 1 - g. The first tone
    // sample (0.5, 0) becomes about 0.5 * 0.9955 = 0.49775 and 0.00003.
    auto corrected = [](HfComplex s, float p, float g) {
        return HfComplex{(s.re + p * s.im) * (1.0f + g), (s.im + p * s.re) * (1.0f - g)};
    };
    std::vector<HfComplex> first = tone;
    hf_iq_balancer_process(b.get(), first.data(), kN, 1);
    const HfComplex start = corrected(tone[0], phase, amplitude);
    EXPECT_FLOAT_EQ(first[0].re, start.re);
    EXPECT_FLOAT_EQ(first[0].im, start.im);
    EXPECT_FLOAT_EQ(first[kN - 1].re, tone[kN - 1].re) << "the previous block used 0";
    EXPECT_FLOAT_EQ(first[kN - 1].im, tone[kN - 1].im);

    std::vector<HfComplex> second = tone;
    hf_iq_balancer_process(b.get(), second.data(), kN, 1);
    // Both ends of the ramp now hold the same correction, so start, middle and end must agree with
    // it; the tolerance covers rounding in the ramp.
    for (int n : {0, 1000, kN - 1}) {
        const HfComplex want = corrected(tone[n], phase, amplitude);
        EXPECT_NEAR(second[n].re, want.re, 1e-6f) << n;
        EXPECT_NEAR(second[n].im, want.im, 1e-6f) << n;
    }
}

// --- Image rejection on a stream with a known imbalance ---------------------

struct Carrier {
    // Signed: a negative value lies below the centre.
    double cyclesPerSample;
    double amplitude;
};

// Gain and phase imbalance on the Q path, a little DC and noise: the model
// of the emulated receiver, written out again here.
class ImbalancedStream {
public:
    // The gain arrives in dB and the skew in degrees: 1 dB becomes a factor of about 1.122 and 2
    // degrees about 0.035 radians.
    ImbalancedStream(std::vector<Carrier> carriers, double gainDb, double phaseDeg)
        : carriers_(std::move(carriers)), gain_(std::pow(10.0, gainDb / 20.0)), skew_(phaseDeg * kTwoPi / 360.0) {}

    void next(std::vector<HfComplex>& out) {
        out.resize(kN);
        // n_ runs on across calls, so the carriers keep their phase from one block to the next.
        for (int s = 0; s < kN; ++s, ++n_) {
            double re = 0.0, im = 0.0;
            for (const Carrier& c : carriers_) {
                const double cycles = c.cyclesPerSample * static_cast<double>(n_);
                // Only the fraction of a turn goes into the sine and cosine, which keeps the
                // argument small however long the stream runs.
                const double ph = kTwoPi * (cycles - std::floor(cycles));
                re += c.amplitude * std::cos(ph);
                im += c.amplitude * std::sin(ph);
            }
            re += 0.001 * noise_(rng_);
            im += 0.001 * noise_(rng_);
            out[s] = {static_cast<float>(re + 0.002),
                      static_cast<float>(gain_ * (im * std::cos(skew_) + re * std::sin(skew_)) - 0.001)};
        }
    }

private:
    std::vector<Carrier> carriers_;
    double gain_, skew_;
    uint64_t n_ = 0;
    std::mt19937 rng_{11};
    std::normal_distribution<double> noise_{0.0, 1.0};
};

// The level of a frequency in a stretch, by correlation (a DFT at one
// frequency, Blackman-windowed), in dB.
double levelDb(const std::vector<HfComplex>& x, double cyclesPerSample) {
    // Dividing by the window's sum makes the result independent of length: a lone carrier of
    // amplitude 0.1 reads about -20 dB. Needs at least two samples, as the window divides by n -
    // 1.
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    const size_t n = x.size();
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * k / (n - 1)) + 0.08 * std::cos(2 * kTwoPi * k / (n - 1));
        sum += w * std::complex<double>(x[k].re, x[k].im) * std::polar(1.0, -kTwoPi * cyclesPerSample * k);
        wsum += w;
    }
    return 20.0 * std::log10(std::abs(sum) / wsum + 1e-30);
}

double worstImageDb(const std::vector<HfComplex>& x, const std::vector<Carrier>& carriers) {
    double worst = -300.0;
    for (const Carrier& c : carriers) {
        // An imbalance puts a carrier's image at the mirrored frequency, so each is measured there
        // relative to its own carrier. The largest difference, the least rejected image, wins.
        worst = std::max(worst, levelDb(x, -c.cyclesPerSample) - levelDb(x, c.cyclesPerSample));
    }
    return worst;
}

TEST(IqBalancer, DecidedCorrectionRejectsTheImageOfEveryCarrier) {
    // At 768 kHz: +61.3 kHz, -143.7 kHz and +212.9 kHz off centre.
    const std::vector<Carrier> carriers = {{61'300.0 / 768'000, 0.1}, {-143'700.0 / 768'000, 0.05},
                                           {212'900.0 / 768'000, 0.08}};
    // With 1 dB and 2 degrees the model puts each image about 24 dB below its carrier. No carrier
    // sits at another's mirror frequency, where it would pass for an image.
    ImbalancedStream stream(carriers, 1.0, 2.0);
    BalancerPtr b = make(0.00006f, -0.0045f);
    std::vector<HfComplex> block, before;
    // Taken straight from the stream, without any correction.
    stream.next(before);
    const double imageBefore = worstImageDb(before, carriers);

    // 60 passes: long enough for three or more decisions and their smoothing.
    for (int k = 0; k < 9 * 60; ++k) {
        stream.next(block);
        hf_iq_balancer_process(b.get(), block.data(), kN, 0);
    }
    ASSERT_GE(b->historyCount, 3) << "the corrector has decided";
    std::vector<HfComplex> after;
    for (int k = 0; k < 4; ++k) {
        stream.next(block);
        hf_iq_balancer_process(b.get(), block.data(), kN, 0);
        // Consecutive blocks of a continuous stream join without a seam; four of them give 16384
        // samples and a finer frequency resolution than the single block measured before.
        after.insert(after.end(), block.begin(), block.end());
    }
    const double imageAfter = worstImageDb(after, carriers);
    RecordProperty("image_before_db", std::to_string(imageBefore));
    RecordProperty("image_after_db", std::to_string(imageAfter));
    std::printf("worst image: %.1f dB before, %.1f dB after (phase %.5f, amplitude %.5f)\n", imageBefore, imageAfter,
                b->phase, b->amplitude);
    EXPECT_LT(imageAfter, imageBefore - 10.0);
}

}  // namespace
}  // namespace zovizid::device::airspyhf
