// The demodulation half of the block processor: impulse blanking, the tuning
// shift, the chain and its crossfade, level and carrier squelch, the
// detectors of each mode and the resampling to 48 kHz.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/WorkBuffer.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

constexpr double kAudioRateHz = 48000.0;

// Removes at most one turn, so the phase must be wrapped after every step and a step must stay
// below a full turn. A phase of 4.0 becomes about -2.28.
double wrapPhase(double ph) {
    if (ph > std::numbers::pi) {
        ph -= 2.0 * std::numbers::pi;
    } else if (ph < -std::numbers::pi) {
        ph += 2.0 * std::numbers::pi;
    }
    return ph;
}

// Repeated complex multiplication lets rounding change a phasor's length, which would slowly alter
// the signal level. Scaling back to length 1 keeps the angle. A zero or NaN length has no usable
// angle, so the phasor restarts at 1 + 0j.
void renormalise(double& re, double& im) {
    const double m = std::hypot(re, im);
    if (m > 0.0) {
        re /= m;
        im /= m;
    } else {
        re = 1.0;
        im = 0.0;
    }
}

}  // namespace

void Receiver::demodulate(float* i, float* q, std::size_t count) {
    if (mode_ == 1 && toneScanOn_ && toneScan_.ready()) {
        toneScan_.feed(i, q, count);
    }
    if (mode_ == 2) {
        feedBackground(i, q, count);
    }
    // The blanker and tuner work in place, so they are given a copy and the caller's block keeps
    // its samples.
    grow(workI_, count);
    grow(workQ_, count);
    std::copy(i, i + count, workI_.begin());
    std::copy(q, q + count, workQ_.begin());
    // Blanking comes before the filters because an impulse is shortest here; filtering would
    // spread it over many more samples.
    if (wideBlankerOn_ && mode_ != 2) {
        blankedCount_ += wideBlanker_.process(workI_.data(), workQ_.data(), count);
    }
    tuner_.processInPlace(workI_.data(), workQ_.data(), count);
    if (mode_ == 2 && analyserOn_) {
        analyser_->process(workI_.data(), workQ_.data(), count);
    }

    const std::int64_t made = static_cast<std::int64_t>(runChain(workI_.data(), workQ_.data(), count));
    // Without a crossfade the ping buffers hold the chain's output. During one, crossfadeChains
    // redirects both pointers to the fade buffers and returns its own sample count.
    float* chI = pingI_.data();
    float* chQ = pingQ_.data();
    std::int64_t m = made;
    if (crossfadeActive_) {
        m = crossfadeChains(workI_.data(), workQ_.data(), count, &chI, &chQ, made);
    }
    // Advanced only after crossfadeChains, which reads the counter as the position of this block's
    // first sample.
    chainInputCount_ += static_cast<std::int64_t>(count);
    // A change of bandwidth waits for a running fade to end. If the fade ended in this very block,
    // the update is made at once.
    if (updatePending_ && !crossfadeActive_) {
        updatePending_ = false;
        updateBandwidth();
    }
    // After decimation a short block may yield no channel samples. Leaving here also protects
    // measureLevel, which divides by the count.
    if (m <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(m);
    // Measured ahead of the narrow blanker, so the squelch judges the signal before any of it is
    // blanked.
    measureLevel(chI, chQ, n);
    if (narrowBlankerOn_ && mode_ != 2) {
        blankedCount_ += narrowBlanker_.process(chI, chQ, n);
    }
    if (mode_ == 2) {
        demodulateWfm(chI, chQ, n);
        return;
    }
    if (mode_ == 6) {
        emitIq(chI, chQ, n);
        return;
    }
    grow(detected_, n);
    detect(chI, chQ, n, detected_.data());
    audioLeft_.clear();
    audioResampler_.process(detected_.data(), n, audioLeft_);
    processAudio(audioLeft_.data(), nullptr, audioLeft_.size());
}

void Receiver::measureLevel(const float* i, const float* q, std::size_t m) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        sum += static_cast<double>(i[k]) * i[k] + static_cast<double>(q[k]) * q[k];
    }
    const double p = sum / static_cast<double>(m);
    const double r = channelRate_;
    // The first finite block after a reseed request sets the average directly, so it need not
    // climb from an old level. A non-finite block leaves the request standing.
    if (levelReseed_ && std::isfinite(p)) {
        levelReseed_ = false;
        channelPower_ = std::max(p, 1e-20);
        levelCountdown_ = 0.04 * r;
    }
    // For 40 ms after a reseed the average follows with a 5 ms time constant, then with 50 ms.
    const double tau = levelCountdown_ > 0.0 ? 0.005 : 0.05;
    levelCountdown_ -= static_cast<double>(m);
    // The weight depends on the block's duration, so smoothing does not change with block size. A
    // 10 ms block moves the average 18% of the way at 50 ms and 86% at 5 ms.
    channelPower_ += (p - channelPower_) * (1.0 - std::exp(-static_cast<double>(m) / (tau * r)));
    const double level = 10.0 * std::log10(std::max(channelPower_, 1e-20));
    if (!squelchOn_) {
        squelchOpen_ = true;
        return;
    }
    const double threshold = autoSquelch_ && noisePower_ > 0.0
                                 ? 10.0 * std::log10(std::max(noisePower_, 1e-20)) + autoSquelchMargin_
                                 : squelchLevel_;
    // The 3 dB gap stops the squelch chattering near the threshold. With -60 dB it opens above -60
    // and closes below -63; in between it keeps its state.
    if (squelchOpen_ && level < threshold - 3.0) {
        squelchOpen_ = false;
    } else if (!squelchOpen_ && level > threshold) {
        squelchOpen_ = true;
    }
}

void Receiver::detect(const float* i, const float* q, std::size_t m, float* out) {
    switch (mode_) {
    case 0:
        if (amDetector_ == 0) {
            detectAm(i, q, m, out);
        } else {
            detectSync(i, q, m, out);
        }
        break;
    case 1:
        detectNfm(i, q, m, out);
        break;
    case 3:
    // For these modes the real part of the filtered channel is already the audio.
    case 4:
        std::copy(i, i + m, out);
        break;
    default:
        detectCw(i, q, m, out);
        break;
    }
}

// Passes changes and lets a constant level die away. With a factor of 0.99, a step from 0 to 1
// gives 1, 0.99, 0.98 and so on. Both AM detectors share this state, which carries over between
// blocks.
float Receiver::dcBlock(float e) {
    const float y = static_cast<float>(dcBlockCoef_) * dcBlockOut_ + (e - dcBlockIn_);
    dcBlockIn_ = e;
    dcBlockOut_ = y;
    return y;
}

void Receiver::detectAm(const float* i, const float* q, std::size_t m, float* out) {
    for (std::size_t k = 0; k < m; ++k) {
        out[k] = dcBlock(std::sqrt(i[k] * i[k] + q[k] * q[k]));
    }
}

void Receiver::detectSync(const float* i, const float* q, std::size_t m, float* out) {
    for (std::size_t k = 0; k < m; ++k) {
        const double cs = std::cos(pllPhase_);
        const double sn = std::sin(pllPhase_);
        // Turns the sample back by the loop's phase. When locked, the carrier lies on the in-phase
        // axis, which supplies the audio, and the quadrature part shows the phase error.
        const double inPhase = i[k] * cs + q[k] * sn;
        const double quadrature = q[k] * cs - i[k] * sn;
        double err = 0.0;
        // Detector 1 uses the full angle, which does not depend on amplitude. The other uses the
        // product of both parts divided by smoothed power, which is the same for a signal and its
        // negative: (1, 0.1) and (-1, -0.1) both give about 0.1. It can therefore hold lock when
        // the carrier's sign flips.
        if (amDetector_ == 1) {
            err = std::atan2(quadrature, inPhase);
        } else {
            syncPower_ += static_cast<float>((inPhase * inPhase + quadrature * quadrature - syncPower_) * 0.001);
            err = std::clamp(inPhase * quadrature / std::max(static_cast<double>(syncPower_), 1e-12), -1.0, 1.0);
        }
        // The frequency term is limited so that noise or a strong neighbour cannot drag the loop
        // beyond its range.
        pllFreq_ = std::clamp(pllFreq_ + pllGainI_ * err, -pllFreqLimit_, pllFreqLimit_);
        pllPhase_ = wrapPhase(pllPhase_ + pllGainP_ * err + pllFreq_);
        out[k] = dcBlock(static_cast<float>(inPhase));
    }
}

void Receiver::detectNfm(const float* i, const float* q, std::size_t m, float* out) {
    const float a = static_cast<float>(deemphasisCoef_);
    for (std::size_t k = 0; k < m; ++k) {
        // The angle between this sample and the previous one, in radians, which is proportional to
        // frequency. Amplitude cancels in atan2. The previous sample is a member so that the first
        // difference of a block is correct.
        const float d = std::atan2(nfmPrevI_ * q[k] - nfmPrevQ_ * i[k], i[k] * nfmPrevI_ + q[k] * nfmPrevQ_);
        nfmPrevI_ = i[k];
        nfmPrevQ_ = q[k];
        // Spreads a change of gain over the samples counted by switchResamplersForFade, avoiding a
        // jump in loudness.
        if (gainRampCount_ > 0) {
            discriminatorGain_ += gainStep_;
            --gainRampCount_;
        }
        const float v = static_cast<float>(discriminatorGain_) * d;
        if (a > 0.0f) {
            deemphasisState_ = a * deemphasisState_ + (1.0f - a) * v;
            out[k] = deemphasisState_;
        } else {
            out[k] = v;
        }
    }
}

void Receiver::detectCw(const float* i, const float* q, std::size_t m, float* out) {
    for (std::size_t k = 0; k < m; ++k) {
        // Real part of the sample times the oscillator, which moves a carrier at 0 Hz up to the
        // pitch.
        out[k] = static_cast<float>(i[k] * bfoRe_ - q[k] * bfoIm_);
        // Held in a local because the next line still needs the old real part.
        const double re = bfoRe_ * bfoStepRe_ - bfoIm_ * bfoStepIm_;
        bfoIm_ = bfoRe_ * bfoStepIm_ + bfoIm_ * bfoStepRe_;
        bfoRe_ = re;
    }
    renormalise(bfoRe_, bfoIm_);
}

void Receiver::emitIq(const float* i, const float* q, std::size_t m) {
    audioLeft_.clear();
    audioRight_.clear();
    audioResampler_.processIq(rightResampler_, i, q, m, audioLeft_, audioRight_);
    const std::size_t k = std::min(audioLeft_.size(), audioRight_.size());
    if (iqShiftApplied_ != 0.0) {
        for (std::size_t f = 0; f < k; ++f) {
            const double re = audioLeft_[f] * iqPhasorRe_ - audioRight_[f] * iqPhasorIm_;
            const double im = audioLeft_[f] * iqPhasorIm_ + audioRight_[f] * iqPhasorRe_;
            audioLeft_[f] = static_cast<float>(re);
            audioRight_[f] = static_cast<float>(im);
            const double pr = iqPhasorRe_ * iqShiftStepRe_ - iqPhasorIm_ * iqShiftStepIm_;
            iqPhasorIm_ = iqPhasorRe_ * iqShiftStepIm_ + iqPhasorIm_ * iqShiftStepRe_;
            iqPhasorRe_ = pr;
        }
        renormalise(iqPhasorRe_, iqPhasorIm_);
    }
    if (iqSwap_) {
        processAudio(audioRight_.data(), audioLeft_.data(), k);
    } else {
        processAudio(audioLeft_.data(), audioRight_.data(), k);
    }
}

// Runs the next chain beside the one in use, holds both outputs on one time
// grid and emits the old stream, the blend over the fade, then the new one.
std::int64_t Receiver::crossfadeChains(const float* inI, const float* inQ, std::size_t count, float** outI,
                                       float** outQ, std::int64_t made) {
    Crossfade& x = crossfade_;
    const std::int64_t d = decimation_;
    // Old outputs are queued because they may have to wait for new-chain samples of the same time.
    x.oldI.insert(x.oldI.end(), *outI, *outI + made);
    x.oldQ.insert(x.oldQ.end(), *outQ, *outQ + made);

    const std::int64_t blockStart = chainInputCount_;
    // The next chain begins at an exact input position. With a block starting at 1000 and a start
    // of 1300, the first 300 samples are skipped; a block that ends earlier feeds it nothing.
    const std::int64_t skip = std::clamp<std::int64_t>(x.nextStart - blockStart, 0, static_cast<std::int64_t>(count));
    if (skip < static_cast<std::int64_t>(count)) {
        const std::size_t n = count - static_cast<std::size_t>(skip);
        const std::size_t g = runStages(nextChain_, nextChannelFilter_, inI + skip, inQ + skip, n, nextI_, nextQ_,
                                        nextScratchI_, nextScratchQ_);
        for (std::size_t k = 0; k < g; ++k) {
            // Output time counted in input samples, less the chain's delay, so both chains share
            // one time scale despite different filter lengths. With d = 10, start 1000 and delay
            // 120, output 12 belongs to time 1000. Outputs from before the fade are not needed.
            const std::int64_t t = x.nextStart + d * (x.nextOutputs + static_cast<std::int64_t>(k)) - x.nextDelay;
            if (t >= x.fadeStart) {
                x.newI.push_back(nextI_[k]);
                x.newQ.push_back(nextQ_[k]);
            }
        }
        x.nextOutputs += static_cast<std::int64_t>(g);
    }

    fadeI_.clear();
    fadeQ_.clear();
    const std::int64_t fadeEnd = x.fadeStart + d * x.fadeLength;
    std::int64_t t = x.emitTime;
    for (;;) {
        const std::int64_t oldIndex = (t - x.firstOldTime) / d;
        const bool oldHeld = oldIndex >= 0 && oldIndex < static_cast<std::int64_t>(x.oldI.size());
        if (t < x.fadeStart) {
            // A sample not yet held ends the loop, and emitTime lets the next block resume at the
            // same instant.
            if (!oldHeld) {
                break;
            }
            fadeI_.push_back(x.oldI[static_cast<std::size_t>(oldIndex)]);
            fadeQ_.push_back(x.oldQ[static_cast<std::size_t>(oldIndex)]);
            t += d;
            continue;
        }
        const std::int64_t newIndex = (t - x.firstNewTime) / d;
        const bool newHeld = newIndex >= 0 && newIndex < static_cast<std::int64_t>(x.newI.size());
        if (!newHeld) {
            break;
        }
        const std::size_t ni = static_cast<std::size_t>(newIndex);
        if (t >= fadeEnd) {
            fadeI_.push_back(x.newI[ni]);
            fadeQ_.push_back(x.newQ[ni]);
            t += d;
            continue;
        }
        if (!oldHeld) {
            break;
        }
        // Done once, at the first blended sample, so the later filters change together with the
        // chain.
        if (!x.resamplersSwitched) {
            x.resamplersSwitched = true;
            switchResamplersForFade();
        }
        const std::size_t oi = static_cast<std::size_t>(oldIndex);
        // The weight never reaches 0 or 1 inside the fade: a length of 3 gives 0.25, 0.5 and 0.75,
        // with pure old before and pure new after.
        const float w = static_cast<float>(static_cast<double>((t - x.fadeStart) / d + 1) /
                                           static_cast<double>(x.fadeLength + 1));
        fadeI_.push_back(x.oldI[oi] + (x.newI[ni] - x.oldI[oi]) * w);
        fadeQ_.push_back(x.oldQ[oi] + (x.newQ[ni] - x.oldQ[oi]) * w);
        t += d;
    }
    x.emitTime = t;
    // Past the fade the loop stops only when new samples run out, so nothing still queued is lost
    // by finishing here.
    if (t >= fadeEnd) {
        finishCrossfade();
    } else {
        keepHeldFrom((t - x.firstOldTime) / d, (t - x.firstNewTime) / d);
    }
    *outI = fadeI_.data();
    *outQ = fadeQ_.data();
    return static_cast<std::int64_t>(fadeI_.size());
}

// Drops what has been emitted. The first times advance by exactly the samples removed, which keeps
// index and time in agreement. A negative index, as before the fade, is clamped and removes
// nothing.
void Receiver::keepHeldFrom(std::int64_t oldIndex, std::int64_t newIndex) {
    Crossfade& x = crossfade_;
    const std::int64_t d = decimation_;
    const auto dropOld = std::clamp<std::int64_t>(oldIndex, 0, static_cast<std::int64_t>(x.oldI.size()));
    x.oldI.erase(x.oldI.begin(), x.oldI.begin() + dropOld);
    x.oldQ.erase(x.oldQ.begin(), x.oldQ.begin() + dropOld);
    x.firstOldTime += d * dropOld;
    const auto dropNew = std::clamp<std::int64_t>(newIndex, 0, static_cast<std::int64_t>(x.newI.size()));
    x.newI.erase(x.newI.begin(), x.newI.begin() + dropNew);
    x.newQ.erase(x.newQ.begin(), x.newQ.begin() + dropNew);
    x.firstNewTime += d * dropNew;
}

// Swapping puts the new chain in use with its filter history intact. Its start, delay and output
// count must come along, since they date its later outputs.
void Receiver::finishCrossfade() {
    std::swap(chain_, nextChain_);
    std::swap(channelFilter_, nextChannelFilter_);
    nextChain_.clear();
    chainStart_ = crossfade_.nextStart;
    chainDelay_ = crossfade_.nextDelay;
    chainOutputs_ = crossfade_.nextOutputs;
    crossfadeActive_ = false;
    crossfade_.oldI.clear();
    crossfade_.oldQ.clear();
    crossfade_.newI.clear();
    crossfade_.newQ.clear();
}

void Receiver::switchResamplersForFade() {
    const std::int64_t length = crossfade_.fadeLength;
    if (mode_ == 2) {
        station_->setBandwidth(channelBandwidth_);
    } else {
        const ResamplerEdges e = modeResamplerEdges(mode_, channelBandwidth_, sidebandLowCut_, bfoPitch_);
        // The fade length is in channel samples and the resampler blends in audio samples: 480 at
        // 24000 Hz becomes 960.
        const auto blend = static_cast<std::uint64_t>(kAudioRateHz * static_cast<double>(length) / channelRate_);
        audioResampler_.setPassband(blend, e.passHz, e.stopHz);
        if (mode_ == 6) {
            rightResampler_.setPassband(blend, e.passHz, e.stopHz);
        }
    }
    // Takes bandwidth / 2.5 as full deviation. At 48000 Hz and a 12500 Hz bandwidth that is 5000
    // Hz, or 0.654 radians per sample; the gain of 1.528 brings it to 1.0. Other modes aim at the
    // present gain, so their step is zero.
    const double target =
        mode_ == 1 ? channelRate_ / (2.0 * std::numbers::pi * channelBandwidth_ / 2.5) : discriminatorGain_;
    gainRampCount_ = length;
    gainStep_ = (target - discriminatorGain_) / static_cast<double>(length);
}

void Receiver::restartDemodState() {
    gainRampCount_ = 0;
    // One not built yet is in its reset state already.
    if (noiseReducer_.made()) {
        noiseReducer_->reset();
    }
    nfmPrevI_ = 0.0f;
    nfmPrevQ_ = 0.0f;
    deemphasisState_ = 0.0f;
    dcBlockIn_ = 0.0f;
    dcBlockOut_ = 0.0f;
    syncPower_ = 1e-6f;
    pllPhase_ = 0.0;
    pllFreq_ = 0.0;
    // Phasors restart at 1 + 0j, not at zero, because a zero phasor would stay zero under rotation
    // and mute the output.
    bfoRe_ = 1.0;
    bfoIm_ = 0.0;
    iqPhasorRe_ = 1.0;
    iqPhasorIm_ = 0.0;
    tuner_.resetPhase();
}

void Receiver::configureBlankers() {
    const double r = inputRate_;
    const double c = channelRate_;
    // Durations are rounded up to whole samples and never fall below one. At 200000 Hz, 4 us is
    // 0.8 samples and becomes 1.
    const auto atLeastOne = [](double v) { return static_cast<std::uint64_t>(std::max(1.0, std::ceil(v))); };
    wideBlanker_.configure(atLeastOne(4e-6 * r), atLeastOne(8e-6 * r), atLeastOne(0.001 * r),
                           static_cast<float>(1.0 - std::exp(-1.0 / (0.02 * r))));
    narrowBlanker_.configure(atLeastOne(2e-4 * c), atLeastOne(3e-4 * c), atLeastOne(0.001 * c),
                             static_cast<float>(1.0 - std::exp(-1.0 / (0.02 * c))));
    // The stored threshold is applied again after configuring, so both blankers carry the user's
    // setting at the new rates.
    const float ratio = static_cast<float>(std::pow(10.0, blankerThresholdDb_ / 10.0));
    wideBlanker_.setThresholdRatio(ratio);
    narrowBlanker_.setThresholdRatio(ratio);
}

}  // namespace sdrdsp_rx
