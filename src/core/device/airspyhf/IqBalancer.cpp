/*
 * Estimates and removes a receiver's DC offset and IQ imbalance, sample block by sample block,
 * with the state kept in one record. A process call first takes out DC and copies the still
 * uncorrected samples into a working buffer. When that buffer is full and enough earlier ones have
 * been skipped, an estimation pass correlates its FFT blocks with their mirrors at two correction
 * points. After enough blocks, a decision moves phase and amplitude, and the block that triggered
 * it is already corrected with the new values. Changing the settings or the weighting point only
 * raises a flag, which the next pass consumes.
 */
#include "core/device/airspyhf/IqBalancer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace zovizid::device::airspyhf {
namespace {

constexpr int kN = kBalancerFftSize;
constexpr int kHalf = kN / 2;
// The two limits add up to kN, so the mirror kN - j of a measured bin lies in the measured range
// too. measure and mirrorUtility both index by it.
constexpr int kFirstBin = 186;  // the band edges, where the anti-alias filter rolls off,
constexpr int kLastBin = 3910;  // are left out of every measurement
constexpr float kDcAlpha = 0.0001f;
constexpr float kMinBlockPower = 0.01f;
constexpr float kTestStep = 0.01f;
constexpr float kMaxPowerDecay = 0.98f;
constexpr float kMinUtilityDifference = 0.1f;
// At this ratio the plain step is 50 x 0.01 = 0.5, equal to kMaxStep, so the limit sets in without
// a jump.
constexpr float kMaxRatio = 50.0f;
constexpr float kMaxStep = 0.5f;
// Must equal kTestStep: the ratio counts distances to the test point, and this turns it back into
// a correction.
constexpr float kStepPerRatio = 0.01f;
constexpr float kBoostedReference = 0.5f;
constexpr float kFloorShare = 0.008421053f;  // the part of the plain power the boost adds everywhere
constexpr float kCentreSlope = 0.005376344f;  // 1 / 186: bins near the centre weigh less

float gWindow[kN];
float gBoost[kN];
std::once_flag gTablesOnce;

// Two receivers may open at once: the tables are written by exactly one of them.
void buildTables() {
    std::call_once(gTablesOnce, [] {
        // The coefficients are rounded to float before the double arithmetic; without the casts
        // the last digits of the table would change.
        const double a0 = static_cast<float>(0.35875);
        const double a1 = static_cast<float>(0.48829);
        const double a2 = static_cast<float>(0.14128);
        const double a3 = static_cast<float>(0.01168);
        for (int i = 0; i < kN; ++i) {
            const double x = static_cast<double>(i) / 4095.0;
            gWindow[i] = static_cast<float>(a0 - a1 * std::cos(6.28318530718 * x) + a2 * std::cos(12.56637061436 * x) -
                                            a3 * std::cos(18.84955592154 * x));
            // For large i, exp(r * r) overflows to infinity and its inverse is 0, so just the
            // 0.00001 floor remains. At i = 0 the entry is about 1, at i = 163 about 0.018.
            const double r = 2.0 * i / 163.0;
            gBoost[i] = static_cast<float>(1.0 / std::exp(r * r) + 0.00001);
        }
    });
}

HfComplex mul(HfComplex a, HfComplex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// t = w x b (as mul does it), then b = a - t and a = a + t, for n positions.
void butterflies(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                 const float* __restrict wr, const float* __restrict wi, int n) {
    for (int j = 0; j < n; ++j) {
        const float tr = wr[j] * br[j] - wi[j] * bi[j];
        const float ti = wr[j] * bi[j] + wi[j] * br[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

}  // namespace

// Draws a line through the utility a at the present value and b at 0.01 above it, and returns the
// distance to its zero. With a = 3 and b = 2 the difference is 1, the ratio 3 and the step 0.03.
// When the two hardly differ the line is too flat to give a zero, so the parameter stays.
float hf_iq_balancer_secant_step(float a, float b) {
    const float d = a - b;
    if (std::fabs(d) <= kMinUtilityDifference) return 0.0f;
    const float r = a / d;
    if (r < -kMaxRatio) return -kMaxStep;
    if (r > kMaxRatio) return kMaxStep;
    return r * kStepPerRatio;
}

namespace {

// One set of FFT blocks of the working buffer, corrected with (phi, alpha),
// correlated with their mirrors into corr. The current-point measurement
// decides which blocks are used and accumulates the powers; the test point
// reuses its decision. Returns the number of blocks used.
int measure(hf_iq_balancer* b, HfComplex* corr, float phi, float alpha, bool current) {
    HfComplex block[kN];
    const int stride = kN / b->fftOverlap;
    int used = 0;
    // The second condition keeps the last block inside the working buffer: a block starting at 2 *
    // kN ends exactly at its end. With overlap 2 and four blocks the starts are 0, 2048, 4096 and
    // 6144.
    for (int k = 0; k < b->fftIntegration && k * stride <= 2 * kN; ++k) {
        if (!current && b->blockUsed[k] == 0) continue;
        const HfComplex* src = b->working + static_cast<size_t>(k) * stride;
        float power = 0.0f;
        for (int i = 0; i < kN; ++i) {
            const float re = src[i].re, im = src[i].im;
            // Power is taken before the correction, so whether a block is accepted does not depend
            // on the present estimate.
            power += re * re + im * im;
            block[i] = {(re + phi * im) * (1.0f + alpha), (im + phi * re) * (1.0f - alpha)};
        }
        if (current) {
            if (power <= kMinBlockPower) {
                b->blockUsed[k] = 0;
                continue;
            }
            b->blockUsed[k] = 1;
            b->integratedPower += power;
            ++used;
        }
        for (int i = 0; i < kN; ++i) {
            block[i].re *= gWindow[i];
            block[i].im *= gWindow[i];
        }
        hf_iq_balancer_fft(block);
        for (int j = kFirstBin; j <= kLastBin; ++j) {
            // No conjugate here: an image is the conjugate of its signal, so this product leaves
            // signal power where an image exists. To first order amplitude moves its real part and
            // phase its imaginary part.
            const HfComplex p = mul(block[kN - j], block[j]);
            corr[j].re += p.re;
            corr[j].im += p.im;
            // The loop meets a pair from both sides, so both entries end up with twice the
            // product. The doubling cancels in the secant ratio but counts against
            // kMinUtilityDifference, so visiting a pair once would change which steps are taken.
            corr[kN - j] = corr[j];
        }
        if (!current) continue;
        for (int j = kFirstBin; j <= kLastBin; ++j) {
            const float m = block[j].re * block[j].re + block[j].im * block[j].im;
            b->powerSpectrum[j] += m;
            // The weight peaks at the mirror of the chosen point: with optimalBin 3072, power at
            // bin 1024 counts most, since its image falls on 3072. optimalBin stays within 0 ..
            // kN, so the table index is at most 3910.
            const float w = b->optimalBin == kHalf ? 1.0f : gBoost[std::abs(kN - j - b->optimalBin)];
            b->boostedPower += m * w;
        }
    }
    return used;
}

// Sums the correlations, favouring bins that are weak beside a strong mirror, where an image shows
// best. With power 100 in the mirror and 1 in the bin the ratio is about 99; seen from the other
// side it is about 0.01. Both correction points use the current point's power spectrum, so their
// sums differ by correlation alone.
HfComplex mirrorUtility(const hf_iq_balancer* b, const HfComplex* c) {
    HfComplex sum{0.0f, 0.0f};
    for (int i = kFirstBin; i <= kLastBin; ++i) {
        const int distance = std::abs(i - kHalf);
        // The centre bin is its own mirror and would correlate with itself; it and its two
        // neighbours on either side are left out.
        if (distance <= 2) continue;
        const float v = distance <= kFirstBin ? static_cast<float>(distance) * kCentreSlope : 1.0f;
        const float s = b->optimalBin == kHalf ? 1.0f : gBoost[std::abs(b->optimalBin - i)];
        const float weight = v * s * b->powerSpectrum[kN - i] / (b->powerSpectrum[i] + 0.01f);
        sum.re += c[i].re * weight;
        sum.im += c[i].im * weight;
    }
    return sum;
}

// The mean of the newest historyCount entries, going back from index.
float historyMean(const float* history, int index, int count) {
    float sum = 0.0f;
    // Adding kBalancerHistory before the remainder keeps the index from going negative when the
    // walk passes entry 0.
    for (int k = 0; k < count; ++k) sum += history[(index - k + kBalancerHistory) % kBalancerHistory];
    return sum / static_cast<float>(count);
}

void decide(hf_iq_balancer* b) {
    float power = b->integratedPower;
    float reference = b->maxPower;
    // With a chosen point, half the old maximum is enough: after 10, a power of 6 passes and
    // becomes the new maximum. The plain and boosted scales never meet in this comparison, because
    // moving the point restarts the estimation with maxPower 0.
    if (b->optimalBin != kHalf) {
        reference = b->maxPower * kBoostedReference;
        power = b->boostedPower - b->integratedPower * kFloorShare;
    }
    if (power < reference) return;
    b->maxPower = power;
    const HfComplex a = mirrorUtility(b, b->corrCurrent);
    const HfComplex t = mirrorUtility(b, b->corrTest);
    // One test measurement serves both parameters, as the imaginary part answers to phase and the
    // real part to amplitude.
    const float newPhase = b->phase + hf_iq_balancer_secant_step(a.im, t.im);
    const float newAmplitude = b->amplitude + hf_iq_balancer_secant_step(a.re, t.re);
    b->phaseHistory[b->historyIndex] = newPhase;
    b->amplitudeHistory[b->historyIndex] = newAmplitude;
    if (b->historyCount < kBalancerHistory) ++b->historyCount;
    // The mean damps the step: with four entries of 0.02 and a step of 0.04, the new entry is 0.06
    // and the phase becomes 0.03. The very first decision has one entry and takes its step in
    // full. historyIndex may advance only after both means, which start from the newest entry.
    b->phase = historyMean(b->phaseHistory, b->historyIndex, b->historyCount);
    b->amplitude = historyMean(b->amplitudeHistory, b->historyIndex, b->historyCount);
    b->historyIndex = (b->historyIndex + 1) % kBalancerHistory;
}

void estimationPass(hf_iq_balancer* b) {
    // A restart gives up this pass and the next, then measures afresh from the third. Phase,
    // amplitude and their history survive it, so the search goes on from the present estimate.
    if (b->resetPending != 0) {
        b->resetPending = 0;
        b->maxPower = 0.0f;
        b->integratedCount = -1;
        return;
    }
    if (b->integratedCount < 0) {
        ++b->integratedCount;
        return;
    }
    if (b->integratedCount == 0) {
        b->integratedPower = 0.0f;
        b->boostedPower = 0.0f;
        std::memset(b->powerSpectrum, 0, sizeof(float) * kN);
        std::memset(b->corrCurrent, 0, sizeof(HfComplex) * kN);
        std::memset(b->corrTest, 0, sizeof(HfComplex) * kN);
    }
    // The bar sinks on passes without usable blocks too, so a weaker signal can qualify after a
    // strong one has gone.
    b->maxPower *= kMaxPowerDecay;
    const int n = measure(b, b->corrCurrent, b->phase, b->amplitude, true);
    if (n == 0) return;
    b->integratedCount += n;
    // Must follow the current-point call, which fills blockUsed; both points then see the same
    // blocks.
    measure(b, b->corrTest, b->phase + kTestStep, b->amplitude + kTestStep, false);
    // With the settings from creation the count must exceed 16 x 4 = 64. At four accepted blocks a
    // pass that takes 17 passes, in which maxPower falls to about 71 percent.
    if (b->integratedCount <= b->correlationIntegration * b->fftIntegration) return;
    b->integratedCount = 0;
    decide(b);
}

// DC removal, and the DC-free samples into the working buffer.
void removeDcAndCollect(hf_iq_balancer* b, HfComplex* samples, int count) {
    for (int i = 0; i < count; ++i) {
        b->dcI += (samples[i].re - b->dcI) * kDcAlpha;
        b->dcQ += (samples[i].im - b->dcQ) * kDcAlpha;
        samples[i].re -= b->dcI;
        samples[i].im -= b->dcQ;
    }
    const int room = kBalancerWorkingSize - b->workingFill;
    // Samples beyond the free room still lose their DC but are not collected, so a call fills the
    // buffer at most once.
    const int take = count < room ? count : room;
    std::memcpy(b->working + b->workingFill, samples, sizeof(HfComplex) * static_cast<size_t>(take));
    b->workingFill += take;
    if (b->workingFill < kBalancerWorkingSize) return;
    b->workingFill = 0;
    // With buffersToSkip 2, every third full buffer is measured: one pass per 36864 collected
    // samples.
    if (++b->skipCounter <= b->buffersToSkip) return;
    b->skipCounter = 0;
    estimationPass(b);
}

// The correction in force weighs fully on the first sample, the previous
// block's on the last.
void correct(hf_iq_balancer* b, HfComplex* samples, int count) {
    const float n = static_cast<float>(count - 1);
    for (int i = 0; i < count; ++i) {
        const float fi = static_cast<float>(i);
        const float p = (b->phase * (n - fi) + b->lastPhase * fi) / n;
        const float g = (b->amplitude * (n - fi) + b->lastAmplitude * fi) / n;
        const float re = samples[i].re, im = samples[i].im;
        samples[i].re = (re + p * im) * (1.0f + g);
        samples[i].im = (im + p * re) * (1.0f - g);
    }
    b->lastPhase = b->phase;
    b->lastAmplitude = b->amplitude;
}

}  // namespace

const float* hf_iq_balancer_window() {
    buildTables();
    return gWindow;
}

const float* hf_iq_balancer_boost() {
    buildTables();
    return gBoost;
}

hf_iq_balancer* hf_iq_balancer_create(float initialPhase, float initialAmplitude) {
    buildTables();
    // Zeroed, so the array pointers are null until allocated and destroy can take a half-built
    // record.
    auto* b = new (std::nothrow) hf_iq_balancer{};
    if (b == nullptr) return nullptr;
    b->phase = initialPhase;
    b->amplitude = initialAmplitude;
    b->optimalBin = kHalf;
    b->buffersToSkip = 2;
    b->fftIntegration = 4;
    b->fftOverlap = 2;
    b->correlationIntegration = 16;
    b->blockUsed = new (std::nothrow) int[static_cast<size_t>(b->fftIntegration)]();
    // These arrays start with undefined contents. The first pass finds integratedCount 0 and
    // clears the sums, and working is filled before it is read.
    b->corrCurrent = new (std::nothrow) HfComplex[kN];
    b->corrTest = new (std::nothrow) HfComplex[kN];
    b->working = new (std::nothrow) HfComplex[kBalancerWorkingSize];
    b->powerSpectrum = new (std::nothrow) float[kN];
    if (b->blockUsed == nullptr || b->corrCurrent == nullptr || b->corrTest == nullptr || b->working == nullptr ||
        b->powerSpectrum == nullptr) {
        hf_iq_balancer_destroy(b);
        return nullptr;
    }
    return b;
}

void hf_iq_balancer_destroy(hf_iq_balancer* b) {
    if (b == nullptr) return;
    delete[] b->blockUsed;
    delete[] b->corrCurrent;
    delete[] b->corrTest;
    delete[] b->working;
    delete[] b->powerSpectrum;
    delete b;
}

void hf_iq_balancer_configure(hf_iq_balancer* b, int buffersToSkip, int fftIntegration, int fftOverlap,
                              int correlationIntegration) {
    // A count that would make no block, or an overlap that divides to
    // nothing, would leave the measurement without a stride.
    if (fftIntegration < 1 || fftOverlap < 1 || fftOverlap > kN) return;
    // Allocated before the old array goes, so a failure leaves the record with its old, matching
    // settings.
    int* used = new (std::nothrow) int[static_cast<size_t>(fftIntegration)]();
    if (used == nullptr) return;
    delete[] b->blockUsed;
    b->blockUsed = used;
    b->buffersToSkip = buffersToSkip;
    b->fftIntegration = fftIntegration;
    b->fftOverlap = fftOverlap;
    b->correlationIntegration = correlationIntegration;
    b->resetPending = 1;
}

void hf_iq_balancer_set_point(hf_iq_balancer* b, float w) {
    if (w < -0.5f) {
        b->optimalBin = 0;
    } else if (w > 0.5f) {
        b->optimalBin = kN;
    } else {
        // Maps 0 to 2048, which is kHalf and turns the weighting off, 0.25 to 3072 and 0.5 to
        // 4096.
        b->optimalBin = static_cast<int>(std::floor((static_cast<double>(w) + 0.5) * kN));
    }
    b->resetPending = 1;
}

void hf_iq_balancer_process(hf_iq_balancer* b, HfComplex* samples, int count, int skipEstimation) {
    // The interpolation in correct divides by count - 1, so a single sample is left untouched.
    if (count < 2) return;
    if (skipEstimation != 0) {
        // The averages are frozen here but still subtracted, so the DC level does not jump when
        // estimation pauses.
        for (int i = 0; i < count; ++i) {
            samples[i].re -= b->dcI;
            samples[i].im -= b->dcQ;
        }
    } else {
        removeDcAndCollect(b, samples, count);
    }
    // Must come after the collection: measure applies the whole correction itself and needs
    // uncorrected samples.
    correct(b, samples, count);
}

// The butterflies run on the real and imaginary parts apart, a stage's
// twiddles made first by the same chain of multiplications, and a group's
// butterflies in one loop over its positions: the same operations on the
// same values as butterfly by butterfly, in an order the compiler vectorises.
void hf_iq_balancer_fft(HfComplex* x) {
    // Puts the input in bit-reversed order, j being i with its 12 bits mirrored: 1 goes with 2048,
    // 2 with 1024. Swapping only when i < j keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < kN; ++i) {
        int bit = kN >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    alignas(64) float re[kN];
    alignas(64) float im[kN];
    for (int i = 0; i < kN; ++i) {
        re[i] = x[i].re;
        im[i] = x[i].im;
    }
    alignas(64) float wr[kHalf];
    alignas(64) float wi[kHalf];
    for (int m = 2; m <= kN; m <<= 1) {
        const int half = m / 2;
        const double theta = 3.14159265359 / half;
        const HfComplex step{static_cast<float>(std::cos(theta)), static_cast<float>(-std::sin(theta))};
        HfComplex w{1.0f, 0.0f};
        for (int j = 0; j < half; ++j) {
            wr[j] = w.re;
            wi[j] = w.im;
            w = mul(w, step);
        }
        for (int g = 0; g < kN; g += m) {
            // The two halves of a group do not overlap, as the __restrict pointers require.
            butterflies(re + g, im + g, re + g + half, im + g + half, wr, wi, half);
        }
    }
    // Swaps the halves so that bin 0 lands at index 2048. This is what makes kN - j the mirror of
    // j: bin 100 is at 2148, bin -100 at 1948.
    for (int i = 0; i < kHalf; ++i) {
        x[i] = {re[i + kHalf], im[i + kHalf]};
        x[i + kHalf] = {re[i], im[i]};
    }
}

}  // namespace zovizid::device::airspyhf
