/*
 * Audio is low-passed, brought down to 1200 values per second and fed to two detectors side by
 * side. One keeps the values in a ring and measures CTCSS tone powers over it at intervals; the
 * other slices each value into DCS bits and matches the last word against a table in all its
 * rotations. They meet in the DCS result: while a code is held, no CTCSS tone is accepted. The
 * same pass can also high-pass the caller's samples in place, without affecting what the detectors
 * see.
 */
#include "sdrdsp/tones/ToneDetector.h"

#include "sdrdsp/tones/ToneTables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace sdrdsp_tones {

namespace {

constexpr double kDecimatedRate = 1200.0;
constexpr double kBitPeriod = 8.928571428571429;  // 1200 / 134.4 samples
constexpr double kHalfBit = 4.464285714285714;
constexpr int kEvaluationPeriod = 300;           // 0.25 s at 1200 Hz
// The Q values of a fourth-order Butterworth low-pass split into two second-order sections, which
// must run in series to give the flat response.
constexpr double kButterworthQ[2] = {0.5412, 1.3066};

// Second-order low-pass by the bilinear recipe with prewarped cut-off.
Biquad lowpass(double f0, double fs, double q) {
    const double w = 2.0 * std::numbers::pi * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    Biquad s;
    // Dividing by 1 + alpha makes the leading feedback coefficient 1, so it need not be stored.
    // The gain at 0 Hz comes out as 1.
    s.b0 = (1.0 - c) / 2.0 / (1.0 + alpha);
    s.b2 = s.b0;
    s.b1 = (1.0 - c) / (1.0 + alpha);
    s.a1 = -2.0 * c / (1.0 + alpha);
    s.a2 = (1.0 - alpha) / (1.0 + alpha);
    return s;
}

// b2 takes the value of b0, as in any low-pass from the recipe above.
Biquad fixed(double b0, double b1, double a1, double a2) {
    Biquad s;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b0;
    s.a1 = a1;
    s.a2 = a2;
    return s;
}

// The sixth-order elliptic high-pass as three analog sections
// g·(s² + z)/(s² + p·s + q), zeros near 81, 201 and 253 Hz.
struct AnalogSection {
    double z, p, q, g;
};
constexpr AnalogSection kToneSections[3] = {
    {257992.91789501286, 204.4626331931394, 4482977.342224602, 0.9440608762859234},
    {1599917.4442875783, 1086.0928601712478, 6407804.071500769, 1.0},
    {2523615.817070538, 6198.696349995883, 19250979.460908487, 1.0},
};

Biquad bilinear(const AnalogSection& a, double fs) {
    const double wc = 2.0 * std::numbers::pi * 340.0;
    // k is chosen so that the analog response at 340 Hz lands at exactly 340 Hz for any fs; other
    // frequencies are slightly warped. The coefficients follow from putting s = k·(z - 1)/(z + 1)
    // into the section.
    const double k = wc / std::tan(wc / (2.0 * fs));
    const double k2 = k * k;
    const double d = k2 + a.p * k + a.q;
    Biquad s;
    s.b0 = a.g * (k2 + a.z) / d;
    s.b2 = s.b0;
    s.b1 = 2.0 * a.g * (a.z - k2) / d;
    s.a1 = 2.0 * (a.q - k2) / d;
    s.a2 = (k2 - a.p * k + a.q) / d;
    return s;
}

std::vector<float> hann(int n) {
    std::vector<float> w(static_cast<std::size_t>(n), 0.0f);
    // Element 0 is already zero, and starting at 1 also keeps n = 1 from dividing by zero.
    for (int i = 1; i < n; ++i) {
        w[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1)));
    }
    return w;
}

}  // namespace

// The slicer block gets its size here because reset() only refills it.
ToneDetector::ToneDetector(double fs) : fs_(fs), slicerBlock_(kSlicerBlock, 0.0f) { reset(); }

// Assigning whole sections clears their delay state together with setting the coefficients.
// evaluations_ is not touched and counts on across resets.
void ToneDetector::reset() {
    for (int k = 0; k < 2; ++k) {
        subAudio_[static_cast<std::size_t>(k)] = lowpass(300.0, fs_, kButterworthQ[k]);
    }
    // The same recipe at 260 Hz for 1200 Hz, as constants.
    decimated_[0] = fixed(0.20804090756106147, 0.41608181512212294, -0.21843088124826618, 0.050594511492511964);
    decimated_[1] = fixed(0.28817666787978136, 0.5763533357595627, -0.30256877966029, 0.45527545117941537);
    for (int k = 0; k < 3; ++k) {
        toneFilter_[static_cast<std::size_t>(k)] = bilinear(kToneSections[k], fs_);
    }
    window1800_ = hann(kRingLength);
    window600_ = hann(600);
    decimationPhase_ = 0.0;
    ring_.assign(kRingLength, 0.0f);
    writeIndex_ = 0;
    evaluationCounter_ = 0;
    ctcssResult_ = -1;
    ctcssCandidate_ = -1;
    std::fill(slicerBlock_.begin(), slicerBlock_.end(), 0.0f);
    slicerFill_ = 0;
    threshold_ = 0.0;
    bitPhase_ = 0.0;
    integrator_ = 0.0;
    polarity_ = false;
    register_ = 0;
    bitCount_ = 0;
    lastMatchBit_ = 0;
    dcsResult_ = 0;
    candidateEntry_ = -1;
    candidatePhase_ = 0;
    consecutive_ = 0;
    hold_ = 0;
}

// Uses the same sections, and the same state, as process() with filterOn set. A stretch of audio
// should go through one of the two, or the filter would advance twice over it.
void ToneDetector::filter(float* samples, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        double y = samples[k];
        for (Biquad& s : toneFilter_) {
            y = s.run(y);
        }
        samples[k] = static_cast<float>(y);
    }
}

void ToneDetector::process(float* samples, std::size_t count, bool filterOn) {
    const double step = kDecimatedRate / fs_;
    for (std::size_t k = 0; k < count; ++k) {
        // Read before the high-pass overwrites the sample, since that filter removes the very
        // tones the detectors look for.
        const double x = samples[k];
        const double y = subAudio_[1].run(subAudio_[0].run(x));
        if (filterOn) {
            double h = x;
            for (Biquad& s : toneFilter_) {
                h = s.run(h);
            }
            samples[k] = static_cast<float>(h);
        }
        // A phase accumulator picks the values: at 48000 Hz the step is 0.025, so about every 40th
        // sample passes. At most one value comes out per sample, so fs_ must not be below 1200.
        decimationPhase_ += step;
        if (decimationPhase_ < 1.0) {
            continue;
        }
        // Keeping the remainder holds the mean rate at 1200 Hz when fs_ is not a multiple of it.
        decimationPhase_ -= 1.0;
        const float v = static_cast<float>(decimated_[1].run(decimated_[0].run(y)));
        ring_[static_cast<std::size_t>(writeIndex_)] = v;
        writeIndex_ = (writeIndex_ + 1) % kRingLength;
        // The write index has already moved on, so it points at the oldest value when the
        // evaluation reads the ring. The first evaluations after a reset still see some of the
        // zeros it was filled with.
        if (++evaluationCounter_ >= kEvaluationPeriod) {
            evaluationCounter_ = 0;
            evaluateCtcss();
        }
        sliceBit(v);
    }
}

void ToneDetector::sliceBit(float v) {
    slicerBlock_[static_cast<std::size_t>(slicerFill_++)] = v;
    if (slicerFill_ == kSlicerBlock) {
        slicerFill_ = 0;
        double above = 0.0;
        double below = 0.0;
        int nAbove = 0;
        int nBelow = 0;
        for (float s : slicerBlock_) {
            if (s > threshold_) {
                above += s;
                ++nAbove;
            } else {
                below += s;
                ++nBelow;
            }
        }
        // The midpoint between the two class means does not lean towards the more frequent bit:
        // three values at 1 and one at -1 give 0, where a plain mean gives 0.5. If all values lie
        // on one side there is no second mean, and the plain one is used.
        threshold_ = (nAbove == 0 || nBelow == 0) ? (above + below) / kSlicerBlock
                                                  : (above / nAbove + below / nBelow) / 2.0;
    }
    const bool polarity = v > threshold_;
    // An edge belongs at phase 0, where a bit starts. A phase of 2 goes back to 1, and 7 goes on
    // to about 7.96, so one noisy edge cannot move the clock all the way.
    if (polarity != polarity_) {
        // Pull the bit clock halfway towards the nearer edge.
        bitPhase_ = bitPhase_ < kHalfBit ? bitPhase_ / 2.0 : (bitPhase_ + kBitPeriod) / 2.0;
    }
    polarity_ = polarity;
    bitPhase_ += 1.0;
    integrator_ += v - threshold_;
    if (bitPhase_ < kBitPeriod) {
        return;
    }
    // The fraction stays in the phase, as a bit is not a whole number of values long.
    bitPhase_ -= kBitPeriod;
    // The sign of the sum over the whole bit decides, so a single disturbed value seldom flips it.
    const std::uint32_t bit = integrator_ > 0.0 ? 1u : 0u;
    integrator_ = 0.0;
    register_ = ((register_ << 1) | bit) & kDcsWordMask;
    ++bitCount_;
    // Counted per bit and before matching, so a match on this same bit can set the result again at
    // once.
    if (hold_ > 0 && --hold_ == 0) {
        dcsResult_ = 0;
    }
    // Until 23 bits have come in, the register still holds zeros from the reset.
    if (bitCount_ > 22) {
        matchWord();
    }
}

void ToneDetector::matchWord() {
    const DcsWordTable& table = dcsWordTable();
    int bestEntry = -1;
    int bestRotation = 0;
    // Starting at 3 accepts at most two wrong bits. On equal distance the first entry found stays.
    int bestDistance = 3;
    for (int e = 0; e < 2 * kDcsCodeCount && bestDistance > 0; ++e) {
        const auto& rotations = table.entries[static_cast<std::size_t>(e)];
        for (int r = 0; r < kDcsWordBits; ++r) {
            const int d = std::popcount(register_ ^ rotations[static_cast<std::size_t>(r)]);
            if (d < bestDistance) {
                bestDistance = d;
                bestEntry = e;
                bestRotation = r;
                if (d == 0) {
                    break;
                }
            }
        }
    }
    // The candidate is kept; the missed bit shows up as a gap at the next match.
    if (bestEntry < 0) {
        return;
    }
    // In a steady stream rotation and bit count rise together, so their difference modulo the word
    // length stays put. With 23 bits, rotation 5 at bit 30 and rotation 6 at bit 31 both give 21.
    // The second modulo makes negative remainders positive.
    const auto p = static_cast<std::int32_t>(((bestRotation - bitCount_) % kDcsWordBits + kDcsWordBits) % kDcsWordBits);
    if (bestEntry != candidateEntry_ || p != candidatePhase_) {
        candidateEntry_ = bestEntry;
        candidatePhase_ = p;
        consecutive_ = 0;
        lastMatchBit_ = bitCount_;
        return;
    }
    // One or more bits went by without this match, so the run starts over with the same candidate.
    if (bitCount_ - lastMatchBit_ != 1) {
        consecutive_ = 0;
        lastMatchBit_ = bitCount_;
        return;
    }
    ++consecutive_;
    lastMatchBit_ = bitCount_;
    // The first match does not count, so 23 more in a row are needed, a full word at one
    // alignment. Each further match reports again and renews the hold.
    if (consecutive_ > 22) {
        reportCandidate();
    }
}

void ToneDetector::reportCandidate() {
    const std::int32_t code = dcsCodes[static_cast<std::size_t>(candidateEntry_ / 2)];
    std::int32_t reported = code;
    // Odd entries are the inverted words. An inverted word can equal the normal word of another
    // code, and is then reported as that code; otherwise the code is given as negative.
    if (candidateEntry_ % 2 == 1) {
        const std::uint32_t inverted = ~dcsWord(code) & kDcsWordMask;
        const std::int32_t equivalent = normalCodeWithWord(inverted);
        reported = equivalent != 0 ? equivalent : -code;
    }
    dcsResult_ = reported;
    hold_ = kHoldBits;
}

double ToneDetector::goertzel(double hz, int values, const std::vector<float>& window) const {
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / kDecimatedRate);
    double s1 = 0.0;
    double s2 = 0.0;
    // Skips the older values so that the window covers just the newest ones, ending with the last
    // written.
    const int first = kRingLength - values;
    for (int j = 0; j < values; ++j) {
        const float value = ring_[static_cast<std::size_t>((writeIndex_ + first + j) % kRingLength)];
        const float windowed = value * window[static_cast<std::size_t>(j)];
        const double s = windowed + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude at hz, found without complex arithmetic; hz need not fall on a whole
    // bin.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

void ToneDetector::evaluateCtcss() {
    ++evaluations_;
    std::array<double, kCtcssToneCount> power{};
    for (int t = 0; t < kCtcssToneCount; ++t) {
        power[static_cast<std::size_t>(t)] = goertzel(ctcssTones[static_cast<std::size_t>(t)], kRingLength, window1800_);
    }
    std::array<double, kCtcssToneCount> sorted = power;
    // Only the element at index 25 is sure to be in its sorted place, which is all the noise
    // estimate needs.
    std::nth_element(sorted.begin(), sorted.begin() + 25, sorted.end());
    const double median = sorted[25];
    int best = 0;
    for (int t = 1; t < kCtcssToneCount; ++t) {
        if (power[static_cast<std::size_t>(t)] > power[static_cast<std::size_t>(best)]) {
            best = t;
        }
    }
    const double top = power[static_cast<std::size_t>(best)];
    double runnerUp = 0.0;
    for (int t = 0; t < kCtcssToneCount; ++t) {
        if (t != best) {
            runnerUp = std::max(runnerUp, power[static_cast<std::size_t>(t)]);
        }
    }
    const double tone = ctcssTones[static_cast<std::size_t>(best)];
    const double p600 = goertzel(tone, 600, window600_);
    // A tone of amplitude A under a Hann window gives a magnitude near A·N/4, so this turns power
    // back into amplitude and makes the two lengths comparable.
    const double a600 = p600 > 0.0 ? 4.0 * std::sqrt(p600) / 600.0 : 0.0;
    const double a1800 = top > 0.0 ? 4.0 * std::sqrt(top) / kRingLength : 0.0;
    // The last 600 values, half a second, must still carry half the long-term amplitude, which
    // drops a tone soon after it ends. The 1e-12 floor is needed because in silence all powers are
    // zero and the ratio tests would pass.
    bool passes = a600 >= 0.5 * a1800 && top > 1e-12 && top >= 10.0 * median && top >= 4.0 * runnerUp &&
                  dcsResult_ == 0;
    // The harmonics of a DCS word rate (134.4/23 Hz) reject the tone.
    for (int m = 9; m <= 45 && passes; ++m) {
        const double f = m * 134.4 / 23.0;
        // A harmonic within 1.5 Hz would measure the tone itself, as at 100.0 Hz with m = 17,
        // which lies at 99.34 Hz. Any other one above a quarter of the tone's power rejects it.
        if (std::fabs(f - tone) > 1.5 && 4.0 * goertzel(f, kRingLength, window1800_) > top) {
            passes = false;
        }
    }
    if (!passes) {
        ctcssResult_ = -1;
        ctcssCandidate_ = -1;
        return;
    }
    // A tone must win two evaluations in a row. When one tone replaces another directly, the old
    // result stays for one evaluation, while a failed one clears both at once.
    if (best == ctcssCandidate_) {
        ctcssResult_ = best;
    } else {
        ctcssCandidate_ = best;
    }
}

}  // namespace sdrdsp_tones
