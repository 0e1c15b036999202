/*
 * Recovers the RDS bit stream from multiplex samples and measures the subcarrier on the way. Each
 * block is mixed to baseband, filtered and decimated, then integrated over bit periods at several
 * timing phases side by side, each feeding its own decoder. The decoder with the best block record
 * is chosen once per block, and its phase supplies the constellation and the carrier angle. A
 * positive rate must be configured first, or processing returns at once. After a restart the
 * meters pause for the hold-off time while the decoders go on looking for synchronisation.
 */
#include "sdrdsp/fm/RdsDemod.h"

#include "sdrdsp/fm/WindowedLowpass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_fm {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
constexpr float kPhaseStep = static_cast<float>(std::numbers::pi / 8);
constexpr float kBinsPerUnit = 3413.3333f;
constexpr double kBitRate = 1187.5;

// Outputs a decimating filter whose next output falls on input `phase` makes
// from n inputs, and the phase after them.
std::size_t outputsFrom(std::int32_t& phase, std::size_t n, int d) {
    // The phase carries the decimation grid across block borders. With phase 1, n = 10 and d = 4,
    // outputs fall on inputs 1, 5 and 9; the count is 3 and the new phase is 1 + 12 - 10 = 3, the
    // place of the next output in the following block.
    if (static_cast<std::size_t>(phase) >= n) {
        phase -= static_cast<std::int32_t>(n);
        return 0;
    }
    const std::size_t outputs = (n - static_cast<std::size_t>(phase) + static_cast<std::size_t>(d) - 1) /
                                static_cast<std::size_t>(d);
    phase = static_cast<std::int32_t>(static_cast<std::size_t>(phase) + outputs * static_cast<std::size_t>(d) - n);
    return outputs;
}

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

RdsDemod::RdsDemod() {
    for (int k = 0; k < kPhases; ++k) {
        // The decoders keep a pointer to this object, so a copied or moved demodulator would need
        // its sinks set again.
        decoders_[k].setSink(this, k);
        decoders_[k].burstLength = 2;
        axisCos_[k] = 1.0f;
    }
}

void RdsDemod::configure(double rateHz) {
    rate_ = rateHz;
    // Written as a negated comparison so that a NaN rate is turned away together with zero and
    // negative ones.
    if (!(rateHz > 0.0)) {
        rate_ = 0.0;
        reset();
        return;
    }
    const std::vector<float> taps = designWindowedLowpass(false, 2400.0 / rateHz, 2400.0 / rateHz);
    // Rounding down keeps the decimated rate at 40 kHz or more for inputs of at least that rate:
    // 250 kHz is divided by 6 and gives about 41.7 kHz.
    decimation_ = std::max(1, static_cast<int>(std::floor(rateHz / 40000.0)));
    // Both filters share taps and decimation, so signal and noise powers are measured over equal
    // bandwidths and can be subtracted.
    fir_.init(taps, {}, decimation_);
    noiseFir_.init(taps, {}, decimation_);
    const double w = kTwoPi * 6000.0 / rateHz;
    noiseStep_ = {static_cast<float>(std::cos(w)), static_cast<float>(std::sin(w))};
    bitPhases_.reserve(static_cast<std::size_t>(rateHz * 0.05 / decimation_) + 64);
    // The filter delays the signal by (taps - 1) / 2 samples; this is that delay as an angle of
    // the bit clock, taken off again in runSymbols. With 101 taps at 250 kHz it would be 50
    // samples, or about 1.49 radians.
    phaseRef_ = std::fmod((static_cast<double>(taps.size()) - 1) / 2 * kTwoPi * kBitRate / rateHz, kTwoPi);
    reset();
}

// The axis restarts as the unit vector (1, 0), never as zero, because symbolEnd picks the sign of
// the next axis by its dot product with this one.
void RdsDemod::resetPhases() {
    for (int p = 0; p < kPhases; ++p) {
        accI_[p] = accQ_[p] = 0.0f;
        lastPhase_[p] = 0.0f;
        prevP_[p] = prevQ_[p] = 0.0f;
        symbolEnergy_[p] = 0.0f;
        dblCos[p] = dblSin[p] = 0.0f;
        axisCos_[p] = 1.0f;
        axisSin_[p] = 0.0f;
        prevZ_[p] = 0.0f;
        symbols[p] = 0;
        hasPrev_[p] = 0;
    }
}

void RdsDemod::reset() {
    fir_.reset();
    noiseFir_.reset();
    firPhase_ = 0;
    noiseFirPhase_ = 0;
    noisePower_ = noiseLevel_ = 0.0f;
    meanPower_ = meanMagnitude_ = 0.0f;
    std::fill(std::begin(histogram_), std::end(histogram_), 0u);
    histogramCount_ = 0;
    histogramSeconds_ = 0.0;
    peakLevel_ = 0.0f;
    rotationRate_ = 0.0f;
    lastAngle_ = -1.0f;
    lastAngleTime_ = 0.0;
    phaseAvgX_ = phaseAvgY_ = 0.0f;
    noiseRot_ = {1.0f, 0.0f};
    primed_ = 0;
    constellationIndex_ = constellationCount_ = 0;
    time_ = 0.0;
    holdOff_ = 0;
    lastBlockErrorPercent_ = -1;
    holdLastRate_ = 0;
    best_ = -1;
    resetPhases();
    for (RdsDecoder& d : decoders_) {
        d.reset();
    }
    texts_.clearTexts();
    // The generation moves on instead of going back to zero, so a number remembered from before
    // the reset no longer matches.
    texts_.generation += 1;
    record_ = RdsStationRecord();
    logTotal_ = 0;
}

RdsDecoder& RdsDemod::copyDecoder(int index, const RdsDecoder& from) {
    RdsDecoder& d = decoders_[index];
    if (&d != &from) {
        d = from;
    }
    // The assignment also copied the other decoder's index. Without this call two decoders would
    // report under the same number.
    d.setSink(this, index);
    return d;
}

void RdsDemod::restart(double holdSeconds) {
    // The error rate and the best decoder must be read before dropSync below, since the choice
    // considers synchronised decoders only.
    const int rate = blockErrorPercent();
    if (rate >= 0) {
        lastBlockErrorPercent_ = rate;
    }
    const int b = bestDecoder();
    if (b >= 0) {
        for (int k = 0; k < kPhases; ++k) {
            if (k != b) {
                // All phases inherit what the best decoder has learned about the station, so
                // whichever locks first after the restart carries on from there.
                copyDecoder(k, decoders_[b]);
            }
        }
    }
    for (RdsDecoder& d : decoders_) {
        d.dropSync();
    }
    for (int p = 0; p < kPhases; ++p) {
        accI_[p] = accQ_[p] = 0.0f;
        hasPrev_[p] = 0;
    }
    primed_ = 0;
    const double hold = rate_ > 0.0 ? holdSeconds * rate_ : 0.0;
    // Taking the maximum means a second restart can lengthen a running hold-off but not shorten
    // it. Both counters are in input samples.
    holdOff_ = std::max(holdOff_, static_cast<std::int64_t>(hold));
    holdLastRate_ = static_cast<std::int64_t>(3.0 * rate_);
    restarts_ += 1;
}

// Candidates are ranked by good blocks, then by lower error rate, then by symbol energy. An
// unknown error rate counts as 101, worse than any real percentage. A decoder without a single
// good block is not chosen, so the result can be -1 even while one is synchronised.
int RdsDemod::bestDecoder() const {
    int choice = -1;
    int choiceGood = 0;
    int choiceErrors = 101;
    for (int k = 0; k < kPhases; ++k) {
        const RdsDecoder& d = decoders_[k];
        if (!d.synced()) {
            continue;
        }
        const int g = d.goodBlocks();
        const int e = d.blockErrorPercent() < 0 ? 101 : d.blockErrorPercent();
        bool take = false;
        if (choice < 0) {
            take = g > 0;
        } else if (g != choiceGood) {
            take = g > choiceGood;
        } else if (e != choiceErrors) {
            take = e < choiceErrors;
        } else {
            take = phaseScore(k) > phaseScore(choice);
        }
        if (take) {
            choice = k;
            choiceGood = g;
            choiceErrors = e;
        }
    }
    return choice;
}

const RdsDecoder* RdsDemod::bestDecoderPtr() const {
    const int b = bestDecoder();
    return b < 0 ? nullptr : &decoders_[b];
}

float RdsDemod::phaseScore(int phase) const {
    // The present choice gets a 10 per cent bonus so that near-equal phases do not swap from block
    // to block: at energy 1.0 it scores 1.1 and still beats a rival at 1.05.
    return symbolEnergy_[phase] * (phase == best_ ? 1.1f : 1.0f);
}

bool RdsDemod::anySynced() const {
    return std::any_of(std::begin(decoders_), std::end(decoders_), [](const RdsDecoder& d) { return d.synced(); });
}

int RdsDemod::blockErrorPercent() const {
    const RdsDecoder* b = bestDecoderPtr();
    if (b != nullptr && b->blockErrorPercent() >= 0) {
        return b->blockErrorPercent();
    }
    // For a while after a restart the last known rate stands in, since the decoders need 48 blocks
    // before they have a figure again.
    if (holdLastRate_ > 0 && lastBlockErrorPercent_ >= 0) {
        return lastBlockErrorPercent_;
    }
    return -1;
}

void RdsDemod::setBurstLength(int length) {
    const int clamped = std::clamp(length, 1, 5);
    for (RdsDecoder& d : decoders_) {
        d.burstLength = clamped;
    }
}

void RdsDemod::setNoiseMeter(bool on) {
    const std::uint8_t v = on ? 1 : 0;
    // Setting the same state again must leave the running noise average alone, hence the early
    // return.
    if (v == noiseMeter_) {
        return;
    }
    noiseMeter_ = v;
    noisePower_ = 0.0f;
    noiseLevel_ = 0.0f;
    noiseFir_.reset();
    noiseFirPhase_ = 0;
}

void RdsDemod::process(const float* mpx, const float* cos57, const float* sin57, const float* bitPhase,
                       std::size_t n) {
    if (n == 0 || !(rate_ > 0.0)) {
        return;
    }
    const std::size_t d = static_cast<std::size_t>(decimation_);
    // The work buffers only grow. Decimating n inputs gives at most n / d rounded up, so n / d + 2
    // leaves room at any phase.
    if (mixI_.size() < n) {
        mixI_.resize(n);
        mixQ_.resize(n);
        decI_.resize(n / d + 2);
        decQ_.resize(n / d + 2);
    }
    if (noiseMeter_ && noiseI_.size() < n / d + 2) {
        noiseI_.resize(n / d + 2);
        noiseQ_.resize(n / d + 2);
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Multiplying by the carrier leaves half the amplitude at baseband; the factor 2 restores
        // it.
        mixI_[k] = 2.0f * mpx[k] * cos57[k];
        mixQ_[k] = 2.0f * mpx[k] * sin57[k];
    }
    bitPhases_.clear();
    // The bit phase is picked at exactly the inputs on which the filter makes its outputs. This
    // loop and firstOutputIndex_ need the old firPhase_, so both come before outputsFrom advances
    // it.
    for (std::size_t k = static_cast<std::size_t>(firPhase_); k < n; k += d) {
        bitPhases_.push_back(bitPhase[k]);
    }
    firstOutputIndex_ = firPhase_;
    outputsFrom(firPhase_, n, decimation_);
    const std::size_t made = fir_.process(mixI_.data(), mixQ_.data(), n, decI_.data(), decQ_.data());
    const std::size_t m = std::min(made, bitPhases_.size());

    const int b = bestDecoder();
    // Points gathered from another timing phase do not belong in the same constellation.
    if (b != best_) {
        constellationIndex_ = constellationCount_ = 0;
    }
    best_ = b;
    blockStartTime_ = time_;
    time_ += static_cast<double>(n) / rate_;

    if (holdOff_ <= 0) {
        runMeters(n, m);
    } else {
        holdOff_ -= static_cast<std::int64_t>(n);
        if (holdLastRate_ > 0) {
            holdLastRate_ -= static_cast<std::int64_t>(n);
        }
    }
    clearNonFiniteMeters();
    if (noiseMeter_) {
        // The noise path overwrites the mixed samples in place, so it has to run after the main
        // filter has consumed them.
        runNoisePath(n);
    }
    // Symbols are processed during the hold-off too; otherwise the decoders could not regain
    // synchronisation in that time.
    runSymbols(m);
}

void RdsDemod::runMeters(std::size_t n, std::size_t m) {
    if (holdLastRate_ > 0) {
        holdLastRate_ -= static_cast<std::int64_t>(n);
    }
    updateRotation();
    for (std::size_t k = 0; k < m; ++k) {
        const float r = std::hypot(decI_[k], decQ_[k]);
        // The bin is clamped as a float: converting a NaN or a huge value to
        // an integer first is undefined.
        if (std::isfinite(r)) {
            const float bin = std::clamp(r * kBinsPerUnit, 0.0f, static_cast<float>(kHistogramBins - 1));
            histogram_[static_cast<int>(bin)] += 1;
            histogramCount_ += 1;
        }
        // These averages also take in a non-finite magnitude; clearNonFiniteMeters sets them back
        // to zero later in the same block.
        meanMagnitude_ += 0.0005f * (r - meanMagnitude_);
        meanPower_ += 0.0005f * (r * r - meanPower_);
    }
    histogramSeconds_ += static_cast<double>(m * static_cast<std::size_t>(decimation_)) / rate_;
    if (histogramSeconds_ >= 3.0 && histogramCount_ > 0) {
        finishHistogram();
    }
    if (noiseMeter_) {
        // The scaled noise power is taken off the total, and the result is held at zero or above
        // because levelKHz takes its square root.
        noiseLevel_ += 0.02f * (std::max(0.0f, meanPower_ - 0.8185941f * noisePower_) - noiseLevel_);
    }
}

// Finds the magnitude that about 0.5 per cent of the samples exceed, so single spikes do not set
// the peak. With 120000 samples the threshold is about 600. If the top bin alone holds more than
// that, the peak lies at or beyond the end of the scale and a fixed level is reported.
void RdsDemod::finishHistogram() {
    const auto threshold = static_cast<std::uint64_t>(std::floor(0.005 * histogramCount_));
    if (histogram_[kHistogramBins - 1] > threshold) {
        peakLevel_ = 0.15f;
    } else {
        std::uint64_t above = histogram_[kHistogramBins - 1];
        int j = kHistogramBins - 1;
        for (; j > 1; --j) {
            above += histogram_[j - 1];
            if (above > threshold) {
                break;
            }
        }
        // The walk stops with j one above the bin that crossed the threshold, so this is that
        // bin's upper edge: crossing in bin 102 gives 103 / 3413.33, about 0.0302.
        peakLevel_ = static_cast<float>(j) / kBinsPerUnit;
    }
    std::fill(std::begin(histogram_), std::end(histogram_), 0u);
    histogramCount_ = 0;
    histogramSeconds_ = 0.0;
}

// Each running average is built on its previous value, so one NaN would stay in it for good if it
// were not cleared here.
void RdsDemod::clearNonFiniteMeters() {
    meanMagnitude_ = finiteOrZero(meanMagnitude_);
    meanPower_ = finiteOrZero(meanPower_);
    noisePower_ = finiteOrZero(noisePower_);
    noiseLevel_ = finiteOrZero(noiseLevel_);
    peakLevel_ = finiteOrZero(peakLevel_);
    phaseAvgX_ = finiteOrZero(phaseAvgX_);
    phaseAvgY_ = finiteOrZero(phaseAvgY_);
    rotationRate_ = finiteOrZero(rotationRate_);
}

void RdsDemod::runNoisePath(std::size_t n) {
    // The reference band 6 kHz beside the subcarrier, outside the RDS band.
    std::complex<float> rot = noiseRot_;
    for (std::size_t k = 0; k < n; ++k) {
        const std::complex<float> z = std::complex<float>(mixI_[k], mixQ_[k]) * rot;
        mixI_[k] = z.real();
        mixQ_[k] = z.imag();
        rot *= noiseStep_;
    }
    const float mag = std::abs(rot);
    // Repeated multiplication lets the rotator's length drift by rounding, so it is brought back
    // to 1 after each block; a zero or non-finite one starts afresh.
    noiseRot_ = mag > 0.0f && std::isfinite(mag) ? rot / mag : std::complex<float>(1.0f, 0.0f);
    outputsFrom(noiseFirPhase_, n, decimation_);
    const std::size_t made = noiseFir_.process(mixI_.data(), mixQ_.data(), n, noiseI_.data(), noiseQ_.data());
    // The rotator and the filter have already advanced by now, so they stay continuous through a
    // hold-off and only the power average pauses.
    if (holdOff_ > 0) {
        return;
    }
    for (std::size_t k = 0; k < made; ++k) {
        noisePower_ += 0.0005f * (noiseI_[k] * noiseI_[k] + noiseQ_[k] * noiseQ_[k] - noisePower_);
    }
    noisePower_ = finiteOrZero(noisePower_);
}

void RdsDemod::updateRotation() {
    const float q = std::hypot(phaseAvgX_, phaseAvgY_);
    // With so short a mean vector the angle is mostly noise. The -1 also makes the next good angle
    // a new starting point instead of measuring across the gap.
    if (q < 0.05f) {
        rotationRate_ = 0.0f;
        lastAngle_ = -1.0f;
        return;
    }
    float angle = 0.5f * std::atan2(phaseAvgY_, phaseAvgX_) * 180.0f / std::numbers::pi_v<float>;
    if (angle < 0.0f) {
        angle += 180.0f;
    }
    const double elapsed = time_ - lastAngleTime_;
    if (elapsed < 0.25) {
        return;
    }
    if (lastAngle_ >= 0.0f) {
        // Angles repeat every 180 degrees, so the shorter way round is taken: from 178 to 2 the
        // difference is -176, which becomes +4. Over 0.25 s that is 16 degrees per second, of
        // which 15 per cent enters an average that starts at zero.
        float h = angle - lastAngle_;
        if (h > 90.0f) {
            h -= 180.0f;
        } else if (h < -90.0f) {
            h += 180.0f;
        }
        rotationRate_ += 0.15f * (static_cast<float>(h / elapsed) - rotationRate_);
        rotationRate_ = finiteOrZero(rotationRate_);
    }
    lastAngle_ = angle;
    lastAngleTime_ = time_;
}

void RdsDemod::runSymbols(std::size_t m) {
    const float ref = static_cast<float>(phaseRef_);
    for (std::size_t j = 0; j < m; ++j) {
        sampleTime_ = blockStartTime_ +
                      static_cast<double>(static_cast<std::size_t>(firstOutputIndex_) +
                                          j * static_cast<std::size_t>(decimation_)) /
                          rate_;
        float phi = std::fmod(bitPhases_[j] - ref, kTwoPiF);
        if (phi < 0.0f) {
            phi += kTwoPiF;
        }
        const float zi = decI_[j];
        const float zq = decQ_[j];
        for (int p = 0; p < kPhases; ++p) {
            // Each phase sees the bit clock a further pi/8 later. One wrap is enough as long as
            // the total shift stays within a full turn.
            float phiP = phi - static_cast<float>(p) * kPhaseStep;
            if (phiP < 0.0f) {
                phiP += kTwoPiF;
            }
            // The biphase matched filter: + for the first half-bit, - for the second.
            if (phiP < std::numbers::pi_v<float>) {
                accI_[p] += zi;
                accQ_[p] += zq;
            } else {
                accI_[p] -= zi;
                accQ_[p] -= zq;
            }
            // A phase lower than the one before, such as 0.1 after 6.2, means the bit clock has
            // wrapped and a bit is complete. The very first sample after a reset or restart has no
            // valid predecessor, which primed_ guards against.
            if (primed_ && phiP < lastPhase_[p]) {
                symbolEnd(p);
            }
            lastPhase_[p] = phiP;
        }
        primed_ = 1;
    }
}

void RdsDemod::symbolEnd(int p) {
    const float P = accI_[p];
    const float Q = accQ_[p];
    const float e2 = P * P + Q * Q;
    symbolEnergy_[p] += 0.01f * (e2 - symbolEnergy_[p]);
    // Doubling the angle removes the data sign: the symbols (3, 4) and (-3, -4) both give the pair
    // (-7, 24), so the mean follows the carrier axis whatever bits are sent.
    dblCos[p] += (P * P - Q * Q - dblCos[p]) / 256.0f;
    dblSin[p] += (2.0f * P * Q - dblSin[p]) / 256.0f;
    if (symbols[p] < 64) {
        symbols[p] += 1;
    }
    // The carrier axis is half the angle of the doubled-angle mean, kept on
    // the side of the previous axis.
    const float g = std::hypot(dblCos[p], dblSin[p]);
    if (g > 1e-20f) {
        // The half-angle formulas avoid trigonometric calls. For the pair (-7, 24), g = 25 and c =
        // -0.28, which gives cosH = 0.6 and sinH = 0.8, the direction of (3, 4).
        const float c = dblCos[p] / g;
        const float rc = (1.0f + c) / 2.0f;
        const float rs = (1.0f - c) / 2.0f;
        float cosH = rc > 0.0f ? std::sqrt(rc) : 0.0f;
        float sinH = rs > 0.0f ? std::sqrt(rs) : 0.0f;
        if (dblSin[p] < 0.0f) {
            sinH = -sinH;
        }
        // The half angle is ambiguous by 180 degrees. If the axis flipped between two symbols, z
        // would change sign and the differential bit would come out inverted.
        if (axisSin_[p] * sinH + axisCos_[p] * cosH < 0.0f) {
            cosH = -cosH;
            sinH = -sinH;
        }
        axisCos_[p] = cosH;
        axisSin_[p] = sinH;
    }
    const float z = axisSin_[p] * Q + axisCos_[p] * P;
    if (hasPrev_[p]) {
        int bit = 0;
        float soft = 0.0f;
        const float energy = symbolEnergy_[p];
        // The projection onto the axis is used only after 64 symbols, when the mean has had time
        // to settle. Until then, or with coherent off, the dot product of two successive symbols
        // decides without an axis. Either way a sign change means 1: (3, 4) followed by (-3, -4)
        // gives -25, so bit 1. Both soft values are scaled by the average energy, so with steady
        // symbols they are about 1.
        if (coherent && symbols[p] >= 64) {
            bit = prevZ_[p] * z < 0.0f ? 1 : 0;
            soft = energy > 1e-30f ? std::min(std::fabs(prevZ_[p]), std::fabs(z)) / std::sqrt(energy) : 0.0f;
        } else {
            const float dprod = prevP_[p] * P + prevQ_[p] * Q;
            bit = dprod < 0.0f ? 1 : 0;
            soft = energy > 1e-30f ? std::fabs(dprod) / energy : 0.0f;
        }
        decoders_[p].pushBit(bit, soft);
    }
    prevZ_[p] = z;
    if (p == best_ && holdOff_ <= 0) {
        if (e2 > 1e-12f) {
            // Dividing by e2 gives every symbol equal weight, so the length of this mean shows how
            // steady the angle is, whatever the signal strength; coherence() reports it.
            phaseAvgX_ += 0.002f * ((P * P - Q * Q) / e2 - phaseAvgX_);
            phaseAvgY_ += 0.002f * ((2.0f * P * Q) / e2 - phaseAvgY_);
        }
        const float s = meanMagnitude_ > 1e-9f ? 1.0f / (96.0f * meanMagnitude_) : 0.0f;
        constellation_[constellationIndex_] = {P * s, Q * s};
        constellationIndex_ = (constellationIndex_ + 1) % kConstellation;
        constellationCount_ = std::min(constellationCount_ + 1, kConstellation);
    }
    prevP_[p] = P;
    prevQ_[p] = Q;
    hasPrev_[p] = 1;
    // The integrators must start each bit from zero, or the previous bit would leak into the next
    // decision.
    accI_[p] = accQ_[p] = 0.0f;
}

float RdsDemod::coherence() const { return std::min(1.0f, std::hypot(phaseAvgX_, phaseAvgY_)); }

float RdsDemod::phaseDegrees() const {
    if (std::hypot(phaseAvgX_, phaseAvgY_) < 1e-9f) {
        return -1.0f;
    }
    float a = 0.5f * std::atan2(phaseAvgY_, phaseAvgX_) * 180.0f / std::numbers::pi_v<float>;
    if (a < 0.0f) {
        a += 180.0f;
    }
    // Folds the axis into 0 to 90 degrees, so 150 becomes 30; the direction of the offset is lost
    // here and kept by signedPhaseDegrees.
    return a <= 90.0f ? a : 180.0f - a;
}

float RdsDemod::signedPhaseDegrees() const {
    if (std::hypot(phaseAvgX_, phaseAvgY_) < 1e-9f) {
        // The marker lies well outside the -90 to 90 degrees of real results, since -1 would be a
        // valid angle here.
        return -999.0f;
    }
    return -0.5f * std::atan2(phaseAvgY_, phaseAvgX_) * 180.0f / std::numbers::pi_v<float>;
}

float RdsDemod::rotationDegreesPerSecond() const { return std::fabs(rotationRate_); }

float RdsDemod::injectionKHz() const {
    // Until a group has been counted, the magnitude may be mere noise, so -1 is returned in place
    // of a level.
    return record_.groupTotal == 0 ? -1.0f : 1.659f * meanMagnitude_ * 75.0f;
}

float RdsDemod::levelKHz() const {
    if (record_.groupTotal == 0) {
        return -1.0f;
    }
    const float a = 1.659f * meanMagnitude_ * 75.0f;
    if (noiseMeter_ && noiseLevel_ > 0.0f) {
        // The noise-corrected figure is held to at least 0.707 of the plain one, so an
        // overestimated noise power cannot pull the level down to nothing.
        return std::max(0.707f * a, 1.507f * 75.0f * std::sqrt(noiseLevel_));
    }
    return a;
}

float RdsDemod::peakKHz() const { return record_.groupTotal == 0 ? -1.0f : 75.0f * peakLevel_; }

float RdsDemod::levelRatioDb() const {
    // Keeps zero out of both the division and the logarithm. A magnitude one tenth of the pilot
    // level gives -20 dB.
    if (meanMagnitude_ <= 1e-9f || pilotLevel <= 1e-9f) {
        return -99.0f;
    }
    return 20.0f * std::log10(meanMagnitude_ / pilotLevel);
}

}  // namespace sdrdsp_fm
