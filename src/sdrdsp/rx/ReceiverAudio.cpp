// The audio stage: taps, notches, tone filter and tone squelch, AGC, noise
// reduction, the squelch gate, volume, level meter and the ring write.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/WorkBuffer.h"
#include "sdrdsp/tones/ToneTables.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_rx {

namespace {

constexpr double kAudioRateHz = 48000.0;
constexpr float kAttack = 0.010362625f;  // 1 − exp(−1/96): 2 ms at 48 kHz
constexpr float kGateStep = 1.0f / 240.0f;  // 5 ms ramp
constexpr float kAgcTarget = 0.3f;

float clampUnit(float v) { return std::clamp(v, -1.0f, 1.0f); }

// Second-order recursive filter run in place. The history sits in the Notch, so blocks join
// without a step, and x[k] must enter it before y overwrites it.
void runNotch(Notch& n, float* x, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const float y = n.c0 * (x[k] + n.x2) + n.c1 * n.x1 - n.c2 * n.y1 - n.c3 * n.y2;
        n.x2 = n.x1;
        n.x1 = x[k];
        n.y2 = n.y1;
        n.y1 = y;
        x[k] = y;
    }
}

// The min and max make the gate land exactly on its target instead of swinging around it.
float stepTowards(float gate, float target) {
    if (gate < target) {
        return std::min(gate + kGateStep, target);
    }
    return std::max(gate - kGateStep, target);
}

}  // namespace

// Called before processAudio changes the block, so callbacks get audio without notches, gain or
// squelch. The block is then overwritten in place, so a callback must copy what it wants to keep.
void Receiver::runTaps(const float* left, const float* right, std::size_t count) {
    if (mode_ == 6) {
        return;
    }
    const int n = static_cast<int>(count);
    if (audioTap_ != nullptr) {
        audioTap_(audioTapUser_, left, n);
    }
    if (monoTap_ == nullptr) {
        return;
    }
    if (right == nullptr) {
        monoTap_(monoTapUser_, left, n);
        return;
    }
    grow(monoMix_, count);
    for (std::size_t k = 0; k < count; ++k) {
        monoMix_[k] = (left[k] + right[k]) * 0.5f;
    }
    monoTap_(monoTapUser_, monoMix_.data(), n);
}

// Narrow-FM tone handling on a mono block; returns whether the tone gate is
// open.
bool Receiver::toneGate(float* block, std::size_t count) {
    // The detector may rewrite the block, so the copy comes first; agcStep is later fed from it.
    if (toneFilterOn_) {
        grow(unfiltered_, count);
        std::copy(block, block + count, unfiltered_.begin());
    }
    if (toneDetectOn_ || toneSquelchType_ != 0) {
        toneDetector_.process(block, count, toneFilterOn_);
    } else if (toneFilterOn_) {
        toneDetector_.filter(block, count);
    }
    switch (toneSquelchType_) {
    case 1: {
        const std::int32_t r = toneDetector_.ctcssResult();
        // A negative result means no tone and must be tested before it is used as an index.
        return r >= 0 && std::fabs(sdrdsp_tones::ctcssTones[static_cast<std::size_t>(r)] - toneSquelchTone_) <= 0.05;
    }
    case 2:
    case 3:
        return toneDetector_.dcsResult() == toneSquelchCode_;
    default:
        return true;
    }
}

// Peak follower for both channels, so one gain keeps the stereo balance. A rising peak reloads the
// hang count; the envelope then holds until the count runs out and decays. A hang of 0.5 s is
// 24000 samples.
float Receiver::agcStep(float reference, float other) {
    const float u = std::max(std::fabs(reference), std::fabs(other));
    if (agcEnvelope_ < u) {
        agcHangCount_ = static_cast<std::int64_t>(std::floor(kAudioRateHz * agcHang_));
        agcEnvelope_ += (u - agcEnvelope_) * kAttack;
    } else if (agcHangCount_ < 1) {
        agcEnvelope_ *= static_cast<float>(std::exp(-1.0 / (kAudioRateHz * agcDecay_)));
    } else {
        --agcHangCount_;
    }
    // The limit meets the curve: 0.3 / 3e-4 is 1000, so the gain doesn't jump there.
    return agcEnvelope_ < 3e-4f ? 1000.0f : kAgcTarget / agcEnvelope_;
}

void Receiver::processAudio(float* left, float* right, std::size_t count) {
    // Also keeps the mean square below from dividing by zero.
    if (count == 0) {
        return;
    }
    runTaps(left, right, count);
    const bool stereo = right != nullptr;
    bool toneOpen = true;
    if (!stereo) {
        // A Notch holds the history of one channel, so stereo blocks bypass the notches. They run
        // before the tone gate, which therefore hears notched audio.
        for (Notch& n : notches_) {
            if (!n.bypass) {
                runNotch(n, left, count);
            }
        }
        if (mode_ == 1) {
            toneOpen = toneGate(left, count);
        }
    }
    const float target = ((squelchOpen_ && toneOpen) || mode_ == 6) ? 1.0f : 0.0f;
    const bool reduce = noiseReductionOn_ && !stereo && mode_ != 2;
    // Must match the case in which toneGate fills unfiltered_; otherwise the AGC would read an
    // older block.
    const bool unfilteredReference = mode_ == 1 && toneFilterOn_ && !stereo;
    grow(rawLeft_, count);
    grow(rawRight_, count);
    double squares = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const float x = left[k];
        const float xr = stereo ? right[k] : x;
        float gain = 1.0f;
        if (mode_ == 6) {
            gain = iqGain_;
        } else if (!agcOn_) {
            gain = 1.0f;
        } else if (mode_ == 2) {
            gain = 0.45f;
        } else {
            gain = agcStep(unfilteredReference ? unfiltered_[k] : x, xr);
        }
        agcGain_ = gain;
        float outL = 0.0f;
        float outR = 0.0f;
        if (reduce) {
            const float y = noiseReducer_->process(x * gain);
            // The raw output is taken before volume and gate, so it carries on while the squelch
            // is closed.
            rawLeft_[k] = rawRight_[k] = clampUnit(y * rawGain_);
            squelchGate_ = stepTowards(squelchGate_, target);
            outL = outR = clampUnit(y * volume_ * squelchGate_);
        } else {
            rawLeft_[k] = clampUnit(x * gain * rawGain_);
            rawRight_[k] = clampUnit(xr * gain * rawGain_);
            squelchGate_ = stepTowards(squelchGate_, target);
            outL = clampUnit(x * gain * volume_ * squelchGate_);
            outR = clampUnit(xr * gain * volume_ * squelchGate_);
        }
        left[k] = outL;
        if (stereo) {
            right[k] = outR;
            squares += 0.5 * (static_cast<double>(outL) * outL + static_cast<double>(outR) * outR);
        } else {
            squares += static_cast<double>(outL) * outL;
        }
    }
    const double s = squares / static_cast<double>(count);
    // The weight depends on the block length, giving a 0.1 s time constant for any block size:
    // 4800 frames move the level 63% of the way.
    audioLevel_ += (s - audioLevel_) * (1.0 - std::exp(-static_cast<double>(count) / 4800.0));
    audioLevelDb_ = static_cast<float>(10.0 * std::log10(std::max(audioLevel_, 1e-20)));
    framesMade_ += count;
    // The lock covers the ring write alone, so readers don't wait for the processing or the tap
    // callbacks.
    std::lock_guard<std::mutex> audio(audioMutex_);
    audio_.write(left, right, rawLeft_.data(), rawRight_.data(), count);
}

}  // namespace sdrdsp_rx
