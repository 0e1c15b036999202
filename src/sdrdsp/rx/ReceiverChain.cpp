// The mode chain: channel rate and decimation, the decimating stages and the
// channel filter, the constants derived from the rates, and the bandwidth
// update that brings a new chain in without a gap.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/WorkBuffer.h"
#include "sdrdsp/blocks/KaiserDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

constexpr double kStageAttenuationDb = 80.0;
constexpr double kChannelAttenuationDb = 70.0;
constexpr int kMaxChannelTaps = 2047;
constexpr double kAudioRateHz = 48000.0;

// Takes the largest divisor up to 8 that leaves the new rate at least four times the highest
// wanted frequency, else the smallest prime factor. For 2.4 MHz, a remaining factor of 50 and 8
// kHz, successive calls give 5, 5 and 2, ending at 48 kHz.
int stageFactor(int remaining, double rateHz, double highestHz) {
    for (int k = std::min(remaining, 8); k >= 2; --k) {
        if (remaining % k == 0 && rateHz / k >= 4.0 * highestHz) {
            return k;
        }
    }
    for (int k : {2, 3, 5}) {
        if (remaining % k == 0) {
            return k;
        }
    }
    return remaining;  // unreachable for the smooth factors chosen above
}

}  // namespace

// Fills the given stages and filter and returns their total group delay in input samples. It reads
// decimation_ and channelRate_, so both must be current. It also overwrites the bandwidth,
// passband, shift and notch members, even when the filters are meant for the next chain.
std::int64_t Receiver::designChain(std::vector<sdrdsp_blocks::DecimatingFir>& stages,
                                   sdrdsp_blocks::DecimatingFir& filter) {
    const Passband pb = modePassband(mode_, userBandwidth_, channelRate_, sidebandLowCut_, passbandShift_);
    channelBandwidth_ = pb.bandwidthHz;
    passbandLow_ = pb.lowHz;
    passbandHigh_ = pb.highHz;

    iqShiftApplied_ = iqShiftApplied(iqShift_, channelBandwidth_);
    const double iqAngle = 2.0 * std::numbers::pi * iqShiftApplied_ / kAudioRateHz;
    iqShiftStepRe_ = std::cos(iqAngle);
    iqShiftStepIm_ = std::sin(iqAngle);
    for (Notch& notch : notches_) {
        designNotch(notch, mode_, bfoPitch_);
    }

    stages.clear();
    const double highest = std::max(std::fabs(passbandLow_), std::fabs(passbandHigh_));
    double rate = inputRate_;
    int remaining = decimation_;
    std::int64_t delay = 0;
    while (remaining >= 2) {
        const int k = stageFactor(remaining, rate, highest);
        const double next = rate / k;
        // After decimation a frequency f folds to next - f, so only what lies above next - highest
        // can land in the passband. At 480 kHz with k = 5 and highest 8 kHz, the stopband may
        // start at 88 kHz, which keeps the filter short. The 1.02 floor keeps the transition width
        // above zero when next is low.
        const double stop = std::max(next - highest, 1.02 * highest);
        const int n = sdrdsp_blocks::kaiserTapCount(kStageAttenuationDb, (stop - highest) / rate);
        const std::vector<float> taps =
            sdrdsp_blocks::designKaiserLowpass(n, ((stop + highest) / 2.0) / rate, kStageAttenuationDb);
        sdrdsp_blocks::DecimatingFir stage;
        stage.init(taps, {}, k);
        stages.push_back(std::move(stage));
        // The stage's delay is in samples of its own rate; the ratio turns it into input samples.
        // At 480 kHz from a 2.4 MHz input, each counts as 5.
        delay += static_cast<std::int64_t>((n - 1) / 2) * std::llround(inputRate_ / rate);
        remaining /= k;
        rate = next;
    }

    const double r = channelRate_;
    // At the cap, a narrow transition comes out wider than asked instead of costing more taps.
    const int n = std::min(sdrdsp_blocks::kaiserTapCount(kChannelAttenuationDb, pb.transitionHz / r), kMaxChannelTaps);
    // The cutoff lies half a transition outside the passband edge, so the slope falls beyond the
    // wanted band. The lowpass is designed around zero and moved to the passband centre below.
    const std::vector<float> prototype = sdrdsp_blocks::designKaiserLowpass(
        n, (pb.transitionHz / 2.0 + (passbandHigh_ - passbandLow_) / 2.0) / r, kChannelAttenuationDb);
    const double centre = (passbandLow_ + passbandHigh_) / 2.0;
    // A passband symmetric about zero needs only real taps.
    if (centre == 0.0) {
        filter.init(prototype, {}, 1);
    } else {
        std::vector<float> re(prototype.size());
        std::vector<float> im(prototype.size());
        for (int i = 0; i < n; ++i) {
            // The phase is counted from the middle tap, so the shifted filter keeps its linear
            // phase and the delay returned below holds.
            const double angle = 2.0 * std::numbers::pi * centre * (i - (n - 1) / 2.0) / r;
            re[static_cast<std::size_t>(i)] = static_cast<float>(prototype[static_cast<std::size_t>(i)] * std::cos(angle));
            im[static_cast<std::size_t>(i)] = static_cast<float>(prototype[static_cast<std::size_t>(i)] * std::sin(angle));
        }
        filter.init(re, im, 1);
    }
    // One channel sample is decimation_ input samples: 101 taps at a decimation of 50 add 2500.
    return static_cast<std::int64_t>((n - 1) / 2) * decimation_ + delay;
}

// Needs the bandwidth from designChain, so it runs after it. Most values are per channel sample,
// but the DC estimate and the tuner work at the input rate.
void Receiver::deriveConstants() {
    const double r = channelRate_;
    // Scales a deviation of bandwidth / 2.5 to 1.0: with 12.5 kHz, 5 kHz of deviation gives full
    // scale.
    discriminatorGain_ = r / (2.0 * std::numbers::pi * channelBandwidth_ / 2.5);
    dcBlockCoef_ = 1.0 - 2.0 * std::numbers::pi * 30.0 / r;
    // Second-order loop with a natural frequency of 25 Hz; 1.414 is twice a damping of 0.707. The
    // frequency limit is 2 kHz in radians per sample.
    const double w = 2.0 * std::numbers::pi * 25.0 / r;
    pllGainP_ = 1.414 * w;
    pllGainI_ = w * w;
    pllFreqLimit_ = 2.0 * std::numbers::pi * 2000.0 / r;
    dc_.setAlpha(dcAlphaForRate(inputRate_));
    // The time constant is in microseconds: 50 at a 48 kHz channel rate gives about 0.66. Zero
    // yields 0 without a division.
    deemphasisCoef_ =
        deemphasisTau_ > 0.0f ? std::exp(-1.0 / (static_cast<double>(deemphasisTau_) * r * 1e-6)) : 0.0;
    const double bfo = 2.0 * std::numbers::pi * bfoPitch_ / r;
    bfoStepRe_ = std::cos(bfo);
    bfoStepIm_ = std::sin(bfo);
    tuner_.setFrequency(-offset_, inputRate_);
    configureBlankers();
}

// The chain is designed even with demodulation off, because the derived bandwidth and constants
// must follow the settings; only then are the filters dropped.
void Receiver::reconfigure(bool keepState) {
    reconfigureChain(keepState);
    if (!demodEnabled_) {
        releaseChain();
    }
}

// Without demodulation the chain's filters and their histories (a quarter
// of a megabyte at 10 MS/s) are not kept: an engine that makes spectra alone
// never runs them, and switching demodulation on designs them afresh for the
// settings of the time. What the design derives (bandwidth, passband,
// constants) stays.
void Receiver::releaseChain() {
    // Clearing alone would keep the vectors' capacity, hence the request to shrink.
    chain_.clear();
    chain_.shrink_to_fit();
    nextChain_.clear();
    nextChain_.shrink_to_fit();
    channelFilter_ = sdrdsp_blocks::DecimatingFir{};
    nextChannelFilter_ = sdrdsp_blocks::DecimatingFir{};
    audioResampler_ = sdrdsp_blocks::Resampler{};
    rightResampler_ = sdrdsp_blocks::Resampler{};
    chainReleased_ = true;
}

// Either updates the bandwidth of the running chain or rebuilds everything and restarts the
// demodulator. Decimation and channel rate are set first because both paths design from them.
void Receiver::reconfigureChain(bool keepState) {
    chainReleased_ = false;
    const int previous = decimation_;
    const int d = chooseDecimation(inputRate_, mode_);
    decimation_ = d;
    channelRate_ = d > 1 ? inputRate_ / d : inputRate_;
    // Broadcast FM keeps its chain only while the station decoder is built
    // for this channel rate; it then takes the new bandwidth in place.
    const bool wfmInPlace = mode_ != 2 || (channelRate_ == wfmChannelRate_ && station_->blockLength() != 0);
    // Only the decimation is compared with its former value, so outside mode 2 keepState must be
    // false when the input rate has changed.
    if (keepState && d == previous && wfmInPlace) {
        updateBandwidth();
        return;
    }
    chainDelay_ = designChain(chain_, channelFilter_);
    if (mode_ == 2) {
        wfmChannelRate_ = channelRate_;
        // Passes audio up to 15 kHz and stops the stereo pilot at 19 kHz.
        audioResampler_.configure(channelRate_, kAudioRateHz, 15000.0, 19000.0, 70.0);
        rightResampler_.configure(channelRate_, kAudioRateHz, 15000.0, 19000.0, 70.0);
        configureWfm();
    } else {
        wfmChannelRate_ = 0.0;
        const ResamplerEdges e = modeResamplerEdges(mode_, channelBandwidth_, sidebandLowCut_, bfoPitch_);
        audioResampler_.configure(channelRate_, kAudioRateHz, e.passHz, e.stopHz, 60.0);
        if (mode_ == 6) {
            rightResampler_.configure(channelRate_, kAudioRateHz, e.passHz, e.stopHz, 60.0);
        }
    }
    deriveConstants();
    for (sdrdsp_blocks::DecimatingFir& stage : chain_) {
        stage.reset();
    }
    channelFilter_.reset();
    // Origin of the output time grid. While it equals chainInputCount_, updateBandwidth takes the
    // chain as unused and swaps without a fade.
    chainStart_ = chainInputCount_;
    chainOutputs_ = 0;
    // A running fade or a waiting update is dropped, since the new design already has the latest
    // settings.
    crossfadeActive_ = false;
    updatePending_ = false;
    nextChain_.clear();
    crossfade_.oldI.clear();
    crossfade_.oldQ.clear();
    crossfade_.newI.clear();
    crossfade_.newQ.clear();
    audioResampler_.resetHistory();
    restartDemodState();
    if (mode_ == 6 || mode_ == 2) {
        rightResampler_.resetHistory();
    }
}

// Designs the next chain beside the running one and schedules a crossfade, so the audio goes on. A
// chain that has had no input is replaced at once.
void Receiver::updateBandwidth() {
    // nextChain_ is in use during a fade and can't be redesigned. Further requests collapse into
    // one flag.
    if (crossfadeActive_) {
        updatePending_ = true;
        return;
    }
    const std::int64_t nextDelay = designChain(nextChain_, nextChannelFilter_);
    // deriveConstants doesn't run on this path, so the BFO step is renewed here.
    const double bfo = 2.0 * std::numbers::pi * bfoPitch_ / channelRate_;
    bfoStepRe_ = std::cos(bfo);
    bfoStepIm_ = std::sin(bfo);
    if (chainInputCount_ == chainStart_) {
        std::swap(chain_, nextChain_);
        std::swap(channelFilter_, nextChannelFilter_);
        nextChain_.clear();
        chainDelay_ = nextDelay;
        if (mode_ == 2) {
            station_->setBandwidth(channelBandwidth_);
        } else {
            const ResamplerEdges e = modeResamplerEdges(mode_, channelBandwidth_, sidebandLowCut_, bfoPitch_);
            audioResampler_.setPassband(0, e.passHz, e.stopHz);
            if (mode_ == 6) {
                rightResampler_.setPassband(0, e.passHz, e.stopHz);
            }
            if (mode_ == 1) {
                discriminatorGain_ = channelRate_ / (2.0 * std::numbers::pi * channelBandwidth_ / 2.5);
                gainRampCount_ = 0;
            }
        }
        return;
    }
    // Times in input samples, compensated for group delay, so that the new
    // chain's outputs fall on the old chain's time grid.
    const std::int64_t d = decimation_;
    Crossfade& x = crossfade_;
    x.nextDelay = nextDelay;
    x.nextOutputs = 0;
    // Old output m stands for input time chainStart_ + d * m - chainDelay_; this is the time of
    // the next one.
    x.emitTime = chainStart_ + d * chainOutputs_ - chainDelay_;
    // Picks the start that puts the new outputs on the old grid; the second modulo keeps it in
    // 0..d-1 for negative values. With d = 50, delays 2510 old and 2600 new, start 0 and 10000
    // samples in, -9910 gives a skip of 40.
    const std::int64_t skip = ((nextDelay + chainStart_ - chainDelay_ - chainInputCount_) % d + d) % d;
    x.nextStart = chainInputCount_ + skip;
    // The new filters are filled once their output time reaches nextStart + nextDelay, so the fade
    // waits for the first grid time from there on. In that example emitTime is 7490 and the target
    // 12640: 103 outputs later.
    const double warm = std::ceil(static_cast<double>(x.nextStart + nextDelay - x.emitTime) / static_cast<double>(d));
    x.fadeStart = x.emitTime + d * std::max<std::int64_t>(0, static_cast<std::int64_t>(warm));
    // 10 ms of channel samples, 480 at 48 kHz, and at least one.
    x.fadeLength = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(0.01 * channelRate_)));
    x.oldI.clear();
    x.oldQ.clear();
    x.newI.clear();
    x.newQ.clear();
    x.firstOldTime = x.emitTime;
    x.firstNewTime = x.fadeStart;
    x.resamplersSwitched = false;
    crossfadeActive_ = true;
}

// Runs a chain and its channel filter over a block in the ping-pong buffers;
// returns the channel samples made (in pingI_/pingQ_).
std::size_t Receiver::runStages(std::vector<sdrdsp_blocks::DecimatingFir>& stages,
                                sdrdsp_blocks::DecimatingFir& filter, const float* i, const float* q,
                                std::size_t count, std::vector<float>& aI, std::vector<float>& aQ,
                                std::vector<float>& bI, std::vector<float>& bQ) {
    // All buffers grow before a data pointer is taken, as growing may move them.
    grow(aI, count + 1);
    grow(aQ, count + 1);
    grow(bI, count + 1);
    grow(bQ, count + 1);
    std::size_t n = count;
    const float* srcI = i;
    const float* srcQ = q;
    bool intoA = true;
    // Stages alternate between the buffer pairs, so none writes over its own input.
    for (sdrdsp_blocks::DecimatingFir& stage : stages) {
        float* dstI = intoA ? aI.data() : bI.data();
        float* dstQ = intoA ? aQ.data() : bQ.data();
        n = stage.process(srcI, srcQ, n, dstI, dstQ);
        srcI = dstI;
        srcQ = dstQ;
        intoA = !intoA;
    }
    float* dstI = intoA ? aI.data() : bI.data();
    float* dstQ = intoA ? aQ.data() : bQ.data();
    n = filter.process(srcI, srcQ, n, dstI, dstQ);
    // Callers expect the result in the first pair. An odd number of stages leaves it in the
    // second, so it is copied back.
    if (!intoA) {
        std::copy(bI.begin(), bI.begin() + static_cast<long>(n), aI.begin());
        std::copy(bQ.begin(), bQ.begin() + static_cast<long>(n), aQ.begin());
    }
    return n;
}

std::size_t Receiver::runChain(const float* i, const float* q, std::size_t count) {
    const std::size_t made =
        runStages(chain_, channelFilter_, i, q, count, pingI_, pingQ_, pongI_, pongQ_);
    // updateBandwidth computes emitTime from this count, so it must include each output of the
    // running chain.
    chainOutputs_ += static_cast<std::int64_t>(made);
    return made;
}

}  // namespace sdrdsp_rx
