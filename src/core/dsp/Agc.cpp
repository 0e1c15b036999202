/*
 * Turns block power measurements into proposed gain reductions for the tuner. setMode accepts a
 * mode and marks the coefficients stale, and refreshSampleRate or setSampleRate scales them to the
 * stream. For a measured block, step runs one of two controllers and returns an AgcStep without
 * programming anything. The caller reports the outcome through setApplied, and that record decides
 * whether later steps are free, stopped at a limit or held off after a failed update.
 */
#include "core/dsp/Agc.h"

#include <cmath>
#include <cstdlib>

namespace zovizid::dsp {

namespace {

constexpr std::int32_t kHoldOffBlocks = 20;

std::int32_t truncToInt32(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<std::int32_t>(v);
    }
    return INT32_MIN;
}

// A step in whole dB, truncated toward zero. Out of range it saturates
// (symmetrically, so that its magnitude is an int32 too); NaN is no step.
std::int32_t stepDb(double v) {
    constexpr double kMost = 2147483647.0;
    if (std::isnan(v)) return 0;
    if (v >= kMost) return INT32_MAX;
    if (v <= -kMost) return -INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// gr + d within the int32 range, whatever gain reduction the context holds.
std::int32_t saturatedSum(std::int32_t gr, std::int32_t d) {
    const std::int64_t sum = static_cast<std::int64_t>(gr) + d;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

AgcStep change(std::int32_t d, const AgcContext& context, bool report) {
    AgcStep s;
    s.changed = true;
    s.delta = d;
    s.newGr = saturatedSum(context.gr, d);
    s.report = report;
    return s;
}

// 1 - 10^(-t / ms), or 1 for an instant response.
double responseCoef(double blockMs, std::uint16_t ms) {
    return ms == 0 ? 1.0 : 1.0 - std::pow(10.0, -blockMs / ms);
}

}  // namespace

std::int32_t fullScaleDb(std::int32_t samplesPerPacket, std::int32_t hardwareVersion, std::int32_t rspDuoMode,
                         std::int32_t ifKHz) {
    if (samplesPerPacket == 384) {
        return -60;
    }
    if (samplesPerPacket == 504) {
        const bool eightBit = (hardwareVersion == 3 && rspDuoMode != 1) || ifKHz == 0;
        return eightBit ? -48 : -72;
    }
    return -72;
}

// lastLna = -1 matches no uint8 LNA state, so the first step afterwards is free, and fsValid =
// false makes setSampleRate accept an unchanged rate again.
void Agc::reset() {
    activeMode = 0;
    rateDirty = false;
    lastLna = -1;
    lastGr = -1;
    alpha = 0.29;
    coef = 0.29;
    changeInFlight = false;
    holdOff = 0;
    justEnabled = false;
    reportChange = false;
    fsValid = false;
}

zovizid_api_ErrT Agc::setMode(std::int32_t lowestSetPoint, std::int32_t* out) {
    if (out != nullptr) {
        *out = lowestSetPoint;
    }
    if (params.setPoint_dBfs > 0 || params.setPoint_dBfs < lowestSetPoint) {
        return zovizid_api_OutOfRange;
    }
    const std::int32_t previous = activeMode;
    justEnabled = false;
    activeMode = params.enable;
    if (activeMode == 0) {
        smoothedError = 0.0;
        accumulator = 0.0;
        return zovizid_api_Success;
    }
    justEnabled = previous == 0;
    if (activeMode != 4) {
        alpha = activeMode == 1 ? 0.29 : (activeMode == 2 ? 0.145 : 0.0145);
        coef = alpha;
    }
    rateDirty = true;
    return zovizid_api_Success;
}

void Agc::setSampleRate(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz) {
    if (fsValid && rateHz == lastFsHz) {
        return;
    }
    fsValid = true;
    rateDirty = false;
    lastFsHz = rateHz;
    computeCoefficients(samplesPerPacket, packetsPerBlock, rateHz);
}

void Agc::refreshSampleRate(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz) {
    if (!rateDirty) {
        return;
    }
    rateDirty = false;
    computeCoefficients(samplesPerPacket, packetsPerBlock, rateHz);
}

void Agc::computeCoefficients(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz) {
    // The mode setMode accepted: a refused update must not retune the loop.
    const std::int32_t mode = activeMode;
    if (mode == 0) {
        return;
    }
    if (mode != 4) {
        // At 2 MHz and 252 samples per packet coef equals alpha; at 4 MHz it halves, from 0.29 to
        // 0.145 in mode 1.
        coef = 2000000.0 * alpha / rateHz * samplesPerPacket / 252.0;
        return;
    }
    const auto samples = static_cast<std::int32_t>(static_cast<std::uint32_t>(samplesPerPacket) *
                                                   static_cast<std::uint32_t>(packetsPerBlock));
    const double blockMs = samples / rateHz * 1000.0;
    attackCoef = responseCoef(blockMs, params.attack_ms);
    decayCoef = responseCoef(blockMs, params.decay_ms);
    // For example, 20000 samples at 2 MHz last 10 ms, so a decay delay of 25 ms becomes 25 / 10 +
    // 0.5 = 3 blocks.
    delayBlocks = truncToInt32(params.decay_delay_ms / blockMs + 0.5);
    delayCounter = delayBlocks;
    decayThreshold = params.decay_threshold_dB;
    decayState = 0;
}

// Counts down once per call and lets through the block on which the count reaches 0, so a hold-off
// of 20 suppresses 19 blocks.
bool Agc::held() {
    if (holdOff != 0) {
        --holdOff;
        return holdOff != 0;
    }
    return false;
}

AgcStep Agc::step(const AgcContext& context, double powerDb) {
    if (powerDb == 0.0) {
        return {};
    }
    // A free step goes through even when it is too small or at a limit, so that the gain is
    // programmed again after enabling or an LNA change.
    const bool free = justEnabled || lastLna != context.lna;
    return activeMode == 4 ? stepControl(context, powerDb, free) : stepLoop(context, powerDb, free);
}

AgcStep Agc::stepLoop(const AgcContext& context, double powerDb, bool free) {
    // Set point -30 and power -10 give a halved error of -10; coef 0.29 moves smoothedError from 0
    // to -2.9, so d = 2. Updating before held keeps the average current during a hold-off.
    smoothedError += coef * ((params.setPoint_dBfs - powerDb) * 0.5 - smoothedError);
    if (held()) {
        return {};
    }
    const std::int32_t d = stepDb(-smoothedError);
    if (d >= -1 && d <= 1) {
        return free ? change(d, context, reportChange) : AgcStep{};
    }
    return limit(d, context, free);
}

AgcStep Agc::stepControl(const AgcContext& context, double powerDb, bool free) {
    const double err = params.setPoint_dBfs - powerDb;
    if (err > -1.0 && err < 1.0) {
        decayState = 0;
        return smallStep(0, context, free);
    }
    // About half the error is the least ordinary step: err = -10 gives |trunc(-4.5)| = 4 dB.
    std::int32_t minStep = std::abs(stepDb(err * 0.5 + 0.5));
    if (minStep < 1) {
        minStep = 1;
    }
    if (err < 0.0) {
        delayCounter = delayBlocks;
        decayState = 1;
        accumulator += err * attackCoef;
    } else if (decayState == 2) {
        // Once decaying, neither the threshold nor the delay is checked again until the power
        // comes within 1 dB or an attack intervenes.
        accumulator += err * decayCoef;
    } else if (err <= decayThreshold) {
        return smallStep(0, context, free);
    } else if (delayCounter != 0) {
        --delayCounter;
        decayState = 3;
        return smallStep(0, context, free);
    } else {
        decayState = 2;
        accumulator += err * decayCoef;
    }
    const std::int32_t d = stepDb(-accumulator);
    if (std::abs(d) < minStep) {
        return smallStep(d, context, free);
    }
    if (held()) {
        return {};
    }
    // Takes out the whole dB and keeps the fraction: -5.7 gives d = 5 and leaves -0.7. This
    // happens even if limit drops the step, so the accumulator does not wind up there.
    accumulator += d;
    return limit(d, context, free);
}

AgcStep Agc::smallStep(std::int32_t d, const AgcContext& context, bool free) {
    // held comes first so that the hold-off also counts down on blocks that are not free.
    if (held() || !free) {
        return {};
    }
    accumulator += d;
    return change(d, context, reportChange);
}

// Drops a step that pushes beyond the end already applied. newGr itself is not clamped: gr 57 with
// d = 5 proposes 62, above kMaxGr, and lastGr takes what setApplied reports.
AgcStep Agc::limit(std::int32_t d, const AgcContext& context, bool free) {
    const bool atBottom = lastGr == context.minGr;
    const bool atTop = lastGr == kMaxGr;
    if (((d <= 0 && atBottom) || (d >= 0 && atTop)) && !free) {
        reportChange = false;
        return {};
    }
    return change(d, context, reportChange);
}

void Agc::setApplied(std::int32_t status, std::int32_t appliedGr, std::uint8_t appliedLna) {
    if (status == zovizid_api_Success) {
        changeInFlight = true;
        lastGr = appliedGr;
        lastLna = appliedLna;
    } else if (status == zovizid_api_GainUpdateError) {
        // lastLna stays as it was, so a step made free by an LNA change is still free at the next
        // try.
        holdOff = kHoldOffBlocks;
    }
    justEnabled = false;
    reportChange = false;
}

}  // namespace zovizid::dsp
