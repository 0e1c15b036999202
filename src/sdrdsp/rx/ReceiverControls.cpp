// The handle API's demodulation controls and audio settings. Every value is
// checked before the lock is taken; a refused one (NaN and infinities
// included) changes nothing.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/tones/ToneTables.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

// False for NaN as well: a plain v < lo || v > hi test would let it through.
template <typename T>
bool within(T v, T lo, T hi) {
    return v >= lo && v <= hi;
}

}  // namespace

// An unchanged cut returns 0 without a reconfigure, so repeating the same setting costs nothing
// and does not disturb the running chain.
int Receiver::setSidebandLowCut(double hz) {
    if (!within(hz, 0.0, 1000.0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (hz != sidebandLowCut_) {
        sidebandLowCut_ = hz;
        reconfigure(true);
    }
    return 0;
}

int Receiver::setPassbandShift(double hz) {
    if (!within(hz, -20000.0, 20000.0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (hz != passbandShift_) {
        passbandShift_ = hz;
        reconfigure(true);
    }
    return 0;
}

int Receiver::setBfoPitch(double hz) {
    if (!within(hz, 0.0, 3000.0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Mode 5 passes the pitch through reconfigure. Any other mode only refreshes the oscillator
    // step, so the value is ready when detectCw next runs.
    bfoPitch_ = hz;
    if (mode_ == 5) {
        reconfigure(true);
    } else {
        // Angle the oscillator turns per channel sample. At a channel rate of 48000 Hz, a 1000 Hz
        // pitch gives 0.131 radians, or one full turn in 48 samples.
        const double angle = 2.0 * std::numbers::pi * hz / channelRate_;
        bfoStepRe_ = std::cos(angle);
        bfoStepIm_ = std::sin(angle);
    }
    return 0;
}

int Receiver::setNoiseReduction(int on, float strength) {
    if (!within(strength, 0.0f, 1.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Reset only on the change from off to on. A call that merely alters the strength leaves the
    // running reducer's state alone.
    if (on != 0 && !noiseReductionOn_) {
        noiseReducer_->reset();
    }
    noiseReductionOn_ = on != 0;
    noiseReductionStrength_ = strength;
    noiseReducer_->setStrength(strength);
    return 0;
}

int Receiver::setToneDetect(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (on != 0 && !toneDetectOn_) {
        toneDetector_.reset();
    }
    toneDetectOn_ = on != 0;
    return 0;
}

// Tone and code are worked out in locals before the lock, so a refusal leaves the old setting
// whole. Type 0 stores zero for both.
int Receiver::setToneSquelch(int type, double value) {
    double tone = 0.0;
    std::int32_t code = 0;
    switch (type) {
    case 0:
        break;
    case 1: {
        bool known = false;
        for (double t : sdrdsp_tones::ctcssTones) {
            // A match within 0.05 of a table entry is enough, which absorbs rounding in the
            // caller's number. The value as given is what gets stored, not the entry it matched.
            known = known || std::fabs(value - t) <= 0.05;
        }
        if (!known) {
            return -1;
        }
        tone = value;
        break;
    }
    case 2:
    case 3: {
        // Bounding the value first keeps the result of lround within 32 bits; NaN is refused here
        // too.
        if (!within(value, -1e6, 1e6)) {
            return -1;
        }
        const auto c = static_cast<std::int32_t>(std::lround(value));
        if (sdrdsp_tones::dcsCodeIndex(c) < 0) {
            return -1;
        }
        code = c;
        if (type == 3) {
            // An inverted code may carry the same word as some normal code. If so, that positive
            // code is stored; otherwise the negated code marks the inversion. The mask removes the
            // high bits that the complement sets outside the word.
            const std::int32_t equivalent =
                sdrdsp_tones::normalCodeWithWord(~sdrdsp_tones::dcsWord(c) & sdrdsp_tones::kDcsWordMask);
            code = equivalent != 0 ? equivalent : -c;
        }
        break;
    }
    default:
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    toneSquelchType_ = type;
    toneSquelchTone_ = tone;
    toneSquelchCode_ = code;
    return 0;
}

// Outside mode 1 the call still succeeds and reports zeros. A null pointer skips just that result.
int Receiver::getToneStatus(double* tone, int* dcs, int* dcsTableCode) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    double t = 0.0;
    int d = 0;
    int table = 0;
    if (mode_ == 1) {
        const std::int32_t c = toneDetector_.ctcssResult();
        // The detector gives an index into the tone table, and a negative index means no tone,
        // reported as 0.0.
        t = c >= 0 ? sdrdsp_tones::ctcssTones[static_cast<std::size_t>(c)] : 0.0;
        const std::int32_t r = toneDetector_.dcsResult();
        d = r > 0 ? r : 0;
        // A positive result is reported twice: as detected, and as the table's normal code for the
        // same word. A negative result leaves the first at 0 and gives only its magnitude as the
        // table code.
        if (r > 0) {
            table = sdrdsp_tones::normalCodeWithWord(sdrdsp_tones::dcsWord(r));
        } else if (r < 0) {
            table = -r;
        }
    }
    if (tone != nullptr) {
        *tone = t;
    }
    if (dcs != nullptr) {
        *dcs = d;
    }
    if (dcsTableCode != nullptr) {
        *dcsTableCode = table;
    }
    return 0;
}

int Receiver::setSquelch(int on, float levelDb) {
    if (!std::isfinite(levelDb)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    squelchOn_ = on != 0;
    squelchLevel_ = levelDb;
    return 0;
}

int Receiver::setAutoSquelch(int on, float marginDb) {
    if (!within(marginDb, 0.0f, 40.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Zero power means "no estimate yet". Until it turns positive, measureLevel and
    // getSquelchLevels fall back to the fixed squelch level.
    if (on != 0 && !autoSquelch_) {
        noisePower_ = 0.0;
    }
    autoSquelch_ = on != 0;
    spectrum_.keepPower = autoSquelch_;
    autoSquelchMargin_ = marginDb;
    return 0;
}

int Receiver::getSquelchLevels(float* thresholdDb, float* noiseDb) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    const bool estimated = noisePower_ > 0.0;
    // The 1e-20 floor equals -200 dB, the same figure reported when there is no estimate. A noise
    // power of 1e-9 gives -90 dB, so a margin of 10 puts the automatic threshold at -80 dB.
    const double noise = estimated ? 10.0 * std::log10(std::max(noisePower_, 1e-20)) : -200.0;
    if (thresholdDb != nullptr) {
        *thresholdDb = autoSquelch_ && estimated ? static_cast<float>(noise + autoSquelchMargin_) : squelchLevel_;
    }
    if (noiseDb != nullptr) {
        *noiseDb = static_cast<float>(noise);
    }
    return 0;
}

int Receiver::setToneFilter(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    toneFilterOn_ = on != 0;
    return 0;
}

int Receiver::setVolume(float volume) {
    if (!std::isfinite(volume)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // A finite volume outside the range is clamped, not refused: 7 is stored as 4 and -1 as 0.
    volume_ = std::clamp(volume, 0.0f, 4.0f);
    return 0;
}

int Receiver::setAudioTap(AudioTap tap, void* user) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    // The function and its user pointer change under one lock, so no holder of that lock sees a
    // new tap paired with an old pointer.
    audioTap_ = tap;
    audioTapUser_ = user;
    return 0;
}

int Receiver::setMonoTap(AudioTap tap, void* user) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    monoTap_ = tap;
    monoTapUser_ = user;
    return 0;
}

int Receiver::setAgc(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    agcOn_ = on != 0;
    return 0;
}

int Receiver::setAgcTiming(float decaySeconds, float hangSeconds) {
    if (!within(decaySeconds, 0.02f, 20.0f) || !within(hangSeconds, 0.0f, 5.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    agcDecay_ = decaySeconds;
    agcHang_ = hangSeconds;
    // Drops a hang still being counted, since its length came from the former timing.
    agcHangCount_ = 0;
    return 0;
}

int Receiver::setNoiseBlanker(int wideOn, int narrowOn, float thresholdDb) {
    if (!within(thresholdDb, 3.0f, 40.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Each blanker is cleared only when it goes from off to on, so changing the threshold does not
    // disturb one that is running.
    if (wideOn != 0 && !wideBlankerOn_) {
        wideBlanker_.clear();
    }
    if (narrowOn != 0 && !narrowBlankerOn_) {
        narrowBlanker_.clear();
    }
    wideBlankerOn_ = wideOn != 0;
    narrowBlankerOn_ = narrowOn != 0;
    blankerThresholdDb_ = thresholdDb;
    // Decibels become a power ratio, so 10 dB gives 10 and 3 dB about 2. configureBlankers repeats
    // this conversion and must stay in step with it.
    const float ratio = static_cast<float>(std::pow(10.0, thresholdDb / 10.0));
    wideBlanker_.setThresholdRatio(ratio);
    narrowBlanker_.setThresholdRatio(ratio);
    return 0;
}

int Receiver::setAmDetector(unsigned detector) {
    // The parameter is unsigned, so a negative argument wraps to a large number and is refused by
    // this one test.
    if (detector > 2) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Only a real change of detector restarts the carrier loop; choosing the current one again
    // keeps its lock.
    if (static_cast<std::int32_t>(detector) != amDetector_) {
        amDetector_ = static_cast<std::int32_t>(detector);
        syncPower_ = 1e-6f;
        pllPhase_ = 0.0;
        pllFreq_ = 0.0;
    }
    return 0;
}

int Receiver::setNotch(int index, int on, double frequencyHz, double widthHz) {
    if (!within(index, 0, 3) || !within(frequencyHz, -20000.0, 20000.0) || !within(widthHz, 10.0, 2000.0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    Notch& n = notches_[static_cast<std::size_t>(index)];
    if (on != 0 && !n.on) {
        n.x1 = n.x2 = n.y1 = n.y2 = 0.0f;  // no click from stale state
    }
    n.on = on != 0;
    n.frequencyHz = frequencyHz;
    n.widthHz = widthHz;
    // All notches are designed again, using the current mode and pitch, not just the one that
    // changed.
    for (Notch& notch : notches_) {
        designNotch(notch, mode_, bfoPitch_);
    }
    return 0;
}

int Receiver::setDeemphasis(float tauUs) {
    if (!within(tauUs, 0.0f, 10000.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    deemphasisTau_ = tauUs;
    // Feedback factor of a one-pole low-pass. With 750 us at 48000 Hz the time constant spans 36
    // samples and the factor is exp(-1/36), about 0.973. Zero tau gives 0, which detectNfm takes
    // as no de-emphasis.
    deemphasisCoef_ = tauUs > 0.0f ? std::exp(-1.0 / (static_cast<double>(tauUs) * channelRate_ * 1e-6)) : 0.0;
    if (mode_ == 2) {
        station_->setDeemphasis(tauUs);
    }
    return 0;
}

int Receiver::setIqOutput(int swap, double shiftHz, float gainDb) {
    if (!within(shiftHz, -23000.0, 23000.0) || !within(gainDb, -40.0f, 80.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    iqSwap_ = swap != 0;
    iqShift_ = shiftHz;
    // An amplitude gain, hence the division by 20: 20 dB multiplies the samples by 10.
    iqGain_ = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    iqShiftApplied_ = iqShiftApplied(iqShift_, channelBandwidth_);
    // The step uses 48000 because emitIq applies the shift after resampling. An applied shift of
    // 12000 Hz turns a quarter circle per frame.
    const double angle = 2.0 * std::numbers::pi * iqShiftApplied_ / 48000.0;
    iqShiftStepRe_ = std::cos(angle);
    iqShiftStepIm_ = std::sin(angle);
    return 0;
}

int Receiver::setRawGain(float gain) {
    if (!within(gain, 0.0f, 4.0f)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    rawGain_ = gain;
    return 0;
}

int Receiver::setTunerCentre(double hz) {
    if (!within(hz, 0.0, 1e15)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    tunerCentre_ = hz;
    bg_.setCentre(hz);
    return 0;
}

}  // namespace sdrdsp_rx
