/*
 * Each input sample is multiplied by a local sine to get a phase error, which a proportional and
 * an integral term turn into a correction of the oscillator's step. The oscillator is held twice,
 * as an angle for the divided-by-16 phase and as a cosine and sine pair from which the carrier
 * products are formed. A smoothed level drives the lock and presence flags. configure must run
 * first, and it clears warmupLeft, so a warm-up has to be set after it.
 */
#include "sdrdsp/fm/PilotPll.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_fm {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kLockLevel = 0.042f;
constexpr float kHoldLevel = 0.025f;

}  // namespace

void PilotPll::configure(double pilotHz, double rate, double loopFraction) {
    rateHz = rate;
    warmupLeft = 0;
    w0 = kTwoPi * pilotHz / rate;
    setLoopBandwidth(loopFraction);
    // One second of samples: the level must stay low that long without a break before lock is
    // given up.
    unlockLength = static_cast<std::int32_t>(rate);
    cosW0 = static_cast<float>(std::cos(w0));
    sinW0 = static_cast<float>(std::sin(w0));
    // Gives the level average a time constant of 0.11 s at any sample rate.
    levelFactor = static_cast<float>(1.0 / (0.11 * rate));
    reset();
}

void PilotPll::setLoopBandwidth(double loopFraction) {
    const double wn = w0 * loopFraction;
    // These gains are those of a second-order loop with natural frequency wn and damping of about
    // 0.707.
    kp = 1.414 * wn;
    ki = wn * wn;
}

void PilotPll::reset() {
    clearLoop();
    warmupLeft = 0;
}

void PilotPll::clearLoop() {
    locked = false;
    present = false;
    phase = 0.0;
    integrator = 0.0;
    renormCounter = 0;
    cycleCounter = 0;
    level = 0.0f;
    lowLevelRun = 0;
    phasorC = 1.0f;
    phasorS = 0.0f;
    previousC = 1.0f;
    previousS = 0.0f;
}

void PilotPll::updateLock(float x, float c) {
    // For a pilot in phase with the cosine, 2xc averages to its amplitude.
    level += (2.0f * x * c - level) * levelFactor;
    const bool wasPresent = present;
    // Separate on and off levels keep the flag from chattering: lock starts above 0.042 and a loss
    // is counted only below 0.025.
    if (locked) {
        if (level < kHoldLevel) {
            if (++lowLevelRun >= unlockLength) {
                locked = false;
                lowLevelRun = 0;
            }
        } else {
            lowLevelRun = 0;
        }
    } else if (level > kLockLevel && level > onThreshold) {
        locked = true;
        lowLevelRun = 0;
        present = true;
        return;
    }
    if (wasPresent) {
        if (level < offThreshold) {
            present = false;
        }
    } else if (level > onThreshold) {
        present = true;
    }
}

void PilotPll::process(const float* x, std::size_t n, float* difference, float* cos3, float* sin3, float* phase16,
                       float* quadrature) {
    const bool carriers = cos3 != nullptr && sin3 != nullptr && phase16 != nullptr;
    // Bounds the integrator to about 1 % of the pilot frequency, 200 Hz at 19 kHz, so noise cannot
    // pull the loop far away.
    const double limit = w0 / 95.0;
    for (std::size_t k = 0; k < n; ++k) {
        const float c = phasorC;
        const float s = phasorS;
        previousC = c;
        previousS = s;
        const float xk = x[k];
        const double e = -static_cast<double>(xk) * s;
        integrator = std::clamp(integrator + ki * e, -limit, limit);
        const double u = kp * e + integrator;
        phase += w0 + u;
        if (phase >= kTwoPi) {
            phase -= kTwoPi;
            // Counts pilot cycles modulo 16; adding 15 in the other branch steps back by one.
            cycleCounter = (cycleCounter + 1) & 15;
        } else if (phase < 0.0) {
            phase += kTwoPi;
            cycleCounter = (cycleCounter + 15) & 15;
        }
        const float r = static_cast<float>(u);
        // The correction u is small, so 1 - u²/2 and u stand for its cosine and sine, which avoids
        // trigonometric calls per sample.
        const float t = 1.0f - r * r * 0.5f;
        const float rc = cosW0 * t - sinW0 * r;
        const float rs = cosW0 * r + sinW0 * t;
        float nc = c * rc - s * rs;
        float ns = c * rs + s * rc;
        if (++renormCounter >= 512) {
            renormCounter = 0;
            // Rounding slowly changes the phasor's length. This approximates division by it: a
            // squared length of 1.02 gives a factor of 0.99.
            const float g = 1.5f - (nc * nc + ns * ns) * 0.5f;
            nc *= g;
            ns *= g;
        }
        phasorC = nc;
        phasorS = ns;
        const float nextLevel = level + (2.0f * xk * c - level) * levelFactor;
        // A NaN would stay in the loop state for good, so the loop restarts unlocked before the
        // level can take it in.
        if (!std::isfinite(nc) || !std::isfinite(ns) || !std::isfinite(nextLevel) || !std::isfinite(integrator) ||
            !std::isfinite(phase)) {
            const std::int64_t warmup = warmupLeft;
            clearLoop();
            warmupLeft = warmup;
        } else {
            updateLock(xk, c);
        }
        // Double-angle form: this equals -2x sin(2θ), with θ the phase before this sample's step.
        difference[k] = -4.0f * xk * s * c;
        if (carriers) {
            // Triple-angle identities give cos(3θ) and sin(3θ) from the pilot's phasor.
            cos3[k] = (4.0f * c * c - 3.0f) * c;
            sin3[k] = (3.0f - 4.0f * s * s) * s;
            phase16[k] = static_cast<float>((cycleCounter * kTwoPi + phase) / 16.0);
        }
        if (quadrature != nullptr) {
            quadrature[k] = 2.0f * xk * (c * c - s * s);
        }
    }
}

void PilotPll::processWithWarmup(const float* x, std::size_t n, float* difference, float* cos3, float* sin3,
                                 float* phase16, float* quadrature) {
    // The thresholds follow the noise but have floors; the one for switching on rises once
    // noiseLevel exceeds 0.01.
    onThreshold = std::max(1.5f * noiseLevel, 0.015f);
    offThreshold = std::max(0.8f * noiseLevel, 0.007f);
    if (warmupLeft > 0 && n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(warmupLeft, static_cast<std::int64_t>(n)));
        const bool savedLocked = locked;
        const bool savedPresent = present;
        const float savedLevel = level;
        const std::int32_t savedRun = lowLevelRun;
        process(x, k, difference, cos3, sin3, phase16, quadrature);
        warmupLeft -= static_cast<std::int64_t>(k);
        // The phase and integrator are kept, so the loop settles during the warm-up while the
        // decisions stay as they were.
        locked = savedLocked;
        present = savedPresent;
        level = savedLevel;
        lowLevelRun = savedRun;
        if (k == n) {
            return;
        }
        x += k;
        difference += k;
        // Absent outputs must stay null, since process tests for that.
        cos3 = cos3 ? cos3 + k : nullptr;
        sin3 = sin3 ? sin3 + k : nullptr;
        phase16 = phase16 ? phase16 + k : nullptr;
        quadrature = quadrature ? quadrature + k : nullptr;
        n -= k;
    }
    process(x, n, difference, cos3, sin3, phase16, quadrature);
}

float PilotPll::pilotDeviationKhz() const { return std::fabs(level) * 75.0f; }

}  // namespace sdrdsp_fm
