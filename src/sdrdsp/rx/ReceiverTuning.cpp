// Where the receiver's input lies and where it listens: sample rate, tuner
// centre, offset, retune and reset.
#include "sdrdsp/rx/Receiver.h"

#include <cmath>

namespace sdrdsp_rx {

namespace {

// From this distance on, a move counts as going to another signal and the state gathered on the
// old one is dropped; smaller moves keep it.
constexpr double kLargeMoveHz = 25000.0;

}  // namespace

int Receiver::setSampleRate(double rateHz) {
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(rateHz >= 10000.0 && rateHz <= 20000000.0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    inputRate_ = rateHz;
    bg_.setRate(rateHz);
    if (toneScanOn_) {
        toneScan_.plan(rateHz);
    }
    // An offset must stay inside half the input rate. One of 300 kHz no longer fits at 500 kS/s,
    // where the limit is 250 kHz, and falls back to 0 before reconfigure runs.
    if (std::fabs(offset_) >= rateHz / 2.0) {
        offset_ = 0.0;
    }
    reconfigure(false);
    if (zoom_.on()) {
        // The zoom gets the same treatment: a centre outside the new band returns to 0 and the
        // span is cut to the new rate.
        const double centre = std::fabs(zoom_.centre()) < rateHz / 2.0 ? zoom_.centre() : 0.0;
        zoom_.configure(zoom_.requestedBins(), rateHz, centre, std::min(rateHz, zoom_.span()));
        withdrawZoom();
    }
    return 0;
}

// Called with mainMutex_ held; audioMutex_ is taken inside it, the order retune and reset use as
// well. Setting noisePower_ to 0 makes updateNoiseEstimate take its next value whole instead of
// averaging it with the old channel's.
void Receiver::largeMoveReset() {
    {
        std::lock_guard<std::mutex> audio(audioMutex_);
        audio_.cut();
    }
    levelReseed_ = true;
    noisePower_ = 0.0;
    toneDetector_.reset();
    if (mode_ == 2) {
        forgetStation();
    }
}

int Receiver::setFrequency(double centreHz, double offsetHz) {
    if (!std::isfinite(centreHz) || centreHz < 0.0 || !std::isfinite(offsetHz)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Checked under the lock because setSampleRate changes inputRate_ under the same one.
    if (std::fabs(offsetHz) >= inputRate_ / 2.0) {
        return -1;
    }
    // What counts is the frequency listened to, centre plus offset: going from 100.0 MHz + 50 kHz
    // to 100.1 MHz - 50 kHz is a move of 0. Without a known centre only the offsets can be
    // compared.
    const double move = tunerCentre_ > 0.0 ? std::fabs((centreHz + offsetHz) - (tunerCentre_ + offset_))
                                           : std::fabs(offsetHz - offset_);
    if (move >= kLargeMoveHz) {
        largeMoveReset();
    }
    tunerCentre_ = centreHz;
    bg_.setCentre(centreHz);
    offset_ = offsetHz;
    tuner_.setFrequency(-offsetHz, inputRate_);
    return 0;
}

int Receiver::setOffset(double offsetHz) {
    if (!std::isfinite(offsetHz)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (std::fabs(offsetHz) >= inputRate_ / 2.0) {
        return -1;
    }
    if (std::fabs(offsetHz - offset_) >= kLargeMoveHz) {
        largeMoveReset();
    }
    offset_ = offsetHz;
    tuner_.setFrequency(-offsetHz, inputRate_);
    return 0;
}

// Moves the tuner while carrying the spectrum average and the zoom along. Unlike setFrequency it
// never calls largeMoveReset, whatever the distance; the caller decides about the audio through
// keepAudio.
int Receiver::retune(int keepAudio, double centreHz, double offsetHz) {
    if (!std::isfinite(centreHz) || centreHz < 0.0 || !std::isfinite(offsetHz)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (std::fabs(offsetHz) >= inputRate_ / 2.0) {
        return -1;
    }
    const double previous = tunerCentre_;
    tunerCentre_ = centreHz;
    bg_.setCentre(centreHz);
    offset_ = offsetHz;
    tuner_.setFrequency(-offsetHz, inputRate_);
    if (previous > 0.0) {
        if (spectrum_.averageValid()) {
            // At 2.4 MS/s and 4096 bins a bin is 585.9 Hz wide, so a move of 100 kHz is 170.67
            // bins and shifts the average by 171.
            const double bins = (centreHz - previous) / (inputRate_ / spectrum_.size());
            // Has to come before the shift, which would otherwise move the bins of a frame that
            // readers still take from the spectrum itself.
            detachPublishedSpectrum();
            spectrum_.shiftAverage(std::lround(bins));
        }
        if (zoom_.on()) {
            // Same radio frequency: the zoom centre moves against the tuner.
            zoom_.moveCentre(zoom_.centre() - (centreHz - previous));
        }
    } else {
        spectrum_.invalidateAverage();
        if (zoom_.on()) {
            zoom_.restart();
        }
    }
    spectrum_.delayNextFrame(inputRate_);
    // Frames published from here on carry the new tag, so a reader can tell through
    // spectrumSequence whether its frame predates the retune.
    ++frameTag_;
    if (keepAudio == 0) {
        std::lock_guard<std::mutex> audio(audioMutex_);
        audio_.silenceAfterRetune();
    }
    return 0;
}

void Receiver::reset() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    restartChainClean();
    bg_.bumpRetune();
    dc_.requestReseed();
    levelReseed_ = true;
    channelPower_ = 1e-20;
    agcEnvelope_ = 0.0f;
    // The same order as in setSpectrum: the frame is copied out while its slot still exists, and
    // only then is the spectrum rebuilt.
    detachPublishedSpectrum();
    spectrum_.rebuild(spectrum_.size());
    resetPublishedSpectrum();
    if (zoom_.on()) {
        zoom_.restart();
        withdrawZoom();
    }
    std::lock_guard<std::mutex> audio(audioMutex_);
    audio_.cut();
}

}  // namespace sdrdsp_rx
