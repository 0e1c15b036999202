// One 10 ms step of the analyser and its published results.
#include "sdrdsp/fm/FmAnalyser.h"

#include "sdrdsp/fm/FmDiscriminator.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_fm {
namespace {

// Envelope ripple that noise alone makes at a pilot S/N.
struct RipplePoint {
    float snrDb, ripple;
};
// Must stay in descending order of S/N, because rippleFloor takes the first interval whose lower
// end is not above its argument.
constexpr RipplePoint kRippleFloor[] = {{36.0f, 0.0001f}, {34.2f, 0.023f}, {30.5f, 0.052f}, {25.4f, 0.095f},
                                        {19.5f, 0.126f},  {10.5f, 0.157f}, {0.7f, 0.185f},  {-15.0f, 0.214f}};

// Linear interpolation between neighbouring points, held constant beyond both ends of the table.
// For 28 dB it lies between 30.5 and 25.4 dB and gives 0.095 - 2.6 / 5.1 · 0.043, about 0.073.
float rippleFloor(float snrDb) {
    constexpr int n = sizeof(kRippleFloor) / sizeof(kRippleFloor[0]);
    if (snrDb >= kRippleFloor[0].snrDb) {
        return kRippleFloor[0].ripple;
    }
    for (int k = 0; k + 1 < n; ++k) {
        const RipplePoint& hi = kRippleFloor[k];
        const RipplePoint& lo = kRippleFloor[k + 1];
        if (snrDb >= lo.snrDb) {
            return lo.ripple + (snrDb - lo.snrDb) / (hi.snrDb - lo.snrDb) * (hi.ripple - lo.ripple);
        }
    }
    return kRippleFloor[n - 1].ripple;
}

}  // namespace

// Returns the signal path and the meters to their starting state but keeps the filter designs,
// rates and ratio, so no rebuild is needed. resyncCount_ and measuredSteps_ also run on.
void FmAnalyser::reset() {
    for (sdrdsp_blocks::DecimatingFir& s : stages_) {
        s.reset();
    }
    historyI_.assign(static_cast<std::size_t>(std::max(0, tapsPerPhase_ - 1)), 0.0f);
    historyQ_.assign(historyI_.size(), 0.0f);
    accumulator_ = 0;
    waiting_ = 0;
    previousI_ = 1.0f;
    previousQ_ = 0.0f;
    dcBlocker_.previousInput = dcBlocker_.previousOutput = 0.0f;
    mpxDecimator_.reset();
    pll_.configure(19000.0, kMpxRate, 0.01);
    lockTimer_ = 0.0;
    narrowed_ = 0;
    rds_.reset();
    rds_.setNoiseMeter(rdsNoiseMeter != 0);
    noise17_.reset();
    ripple_.configure(discriminatorRate_);
    pilotSnrDb_ = 99.0f;
    pilotPresent_ = 0;
    multipath_ = 0.0f;
    multipathValid_ = 0;
    holdOff_ = 0;
    bands_.reset();
    channels_.reset();
    started_ = 0;
    rdsStartTimer_ = 0.0;
    // These zeros are published with valid at 0 until updateRdsMeters starts, so they are not
    // readings.
    pilotKhz_ = rdsLevel_ = rdsRawLevel_ = coherence_ = rotation_ = 0.0f;
    noRdsCount_ = 0;
    fast_.reset();
    fine_.reset();
    ++fast_.generation;
    results_ = Results{};
}

void FmAnalyser::resync() {
    if (!built_) {
        return;
    }
    ++resyncCount_;
    bands_.discardNextWindow();
    // Six steps are 60 ms, the same time given to the RDS restart, and longer than the 40 ms of
    // PLL warm-up set below.
    holdOff_ = 6;
    rds_.restart(0.06);
    pll_.warmupLeft = static_cast<std::int64_t>(0.04 * pll_.rateHz);
    fast_.restartFill();
    fine_.restartFill();
}

// The order matters: the noise meter and measurePilot run before the PLL, so they work with the
// pilot level of the previous step, and the PLL then gets this step's noise. Channel and RDS
// meters follow because they use the PLL's outputs. During a hold-off the signal path still runs
// to keep its filter state continuous.
void FmAnalyser::analyseStep(const float* i, const float* q, std::size_t n) {
    const bool measuring = holdOff_ <= 0;
    if (!measuring) {
        --holdOff_;
    }
    ripple_.process(i, q, n, measuring);
    if (discriminated_.size() < n) {
        discriminated_.resize(n);
        mpx_.resize(n / 2 + 2);
        for (auto* v : {&difference_, &cos3_, &sin3_, &phase16_, &quadrature_}) {
            v->resize(n / 2 + 2);
        }
    }
    discriminate(i, q, n, discriminated_.data(), previousI_, previousQ_, scale_);
    dcBlocker_.process(discriminated_.data(), n);
    // The spectra take the discriminator output before the 2:1 decimation, so they are free of
    // that filter's roll-off.
    if (measuring) {
        fast_.update(discriminated_.data(), n, discriminatorRate_);
        fine_.update(discriminated_.data(), n, discriminatorRate_);
    }
    const std::size_t m = mpxDecimator_.process(discriminated_.data(), n, mpx_.data());
    noise17_.process(mpx_.data(), m, measuring);
    if (noise17_.enabled && measuring) {
        measurePilot(m);
    }
    if (measuring) {
        const float w = rippleFloor(pilotSnrDb_);
        const float r = ripple_.value;
        // Noise and multipath ripple are taken to add as squares, so the noise part is removed
        // that way. A ripple of 0.13 over a floor of 0.05 leaves 0.12; a ripple below the floor
        // counts as none.
        const float d = r * r - w * w;
        multipath_ = d > 0.0f ? std::sqrt(d) : 0.0f;
        // Hysteresis: the reading becomes valid above 13 dB and stays valid until the S/N is down
        // to 10 dB, so it does not flicker at the limit.
        multipathValid_ = (pilotPresent_ && ripple_.valid && pilotSnrDb_ > (multipathValid_ ? 10.0f : 13.0f)) ? 1 : 0;
    }
    const float noise = noise17_.level;
    // A level that is not finite or not positive is passed on as 0, which keeps NaN out of the
    // PLL.
    pll_.noiseLevel = (noise17_.enabled && std::isfinite(noise) && noise > 0.0f) ? noise : 0.0f;
    pll_.processWithWarmup(mpx_.data(), m, difference_.data(), cos3_.data(), sin3_.data(), phase16_.data(),
                           quadrature_.data());
    // The loop pulls in with 0.01 and narrows to 0.002 after 1.5 s of lock, about 150 steps. An
    // unlocked or unmeasured step restarts the timer and widens the loop again.
    if (pll_.locked && measuring) {
        lockTimer_ += static_cast<double>(m) / kMpxRate;
        if (lockTimer_ >= 1.5 && !narrowed_) {
            pll_.setLoopBandwidth(0.002);
            narrowed_ = 1;
        }
    } else {
        lockTimer_ = 0.0;
        if (narrowed_) {
            pll_.setLoopBandwidth(0.01);
            narrowed_ = 0;
        }
    }
    bands_.measure(mpx_.data(), m, !measuring);
    if (pll_.locked) {
        channels_.measure(mpx_.data(), difference_.data(), quadrature_.data(), m, !measuring);
    } else {
        channels_.unlock();
    }
    if (rds_.rateHz() > 0.0) {
        rds_.setNoiseMeter(rdsNoiseMeter != 0);
        rds_.pilotLevel = pll_.level;
        // Demodulation needs the references derived from a locked pilot, whereas updateStation
        // runs without lock too.
        if (pll_.locked) {
            rds_.process(mpx_.data(), cos3_.data(), sin3_.data(), phase16_.data(), m);
        }
        rds_.updateStation();
    }
    // Unmeasured steps publish nothing, so results_ keeps its last values through a resync.
    if (measuring) {
        ++measuredSteps_;
        updateRdsMeters(static_cast<double>(m) / kMpxRate);
        publish();
    }
}

void FmAnalyser::measurePilot(std::size_t /*m*/) {
    const float a = std::fabs(pll_.level);
    pilotPresent_ = a > 0.027f ? 1 : 0;
    // Without a pilot the S/N average holds its last value.
    if (!pilotPresent_) {
        return;
    }
    const float noise = noise17_.level;
    const float ratio = noise > 1e-9f ? std::max(a / noise, 1e-6f) : 1e6f;
    // Moves 5 % of the way per step, a time constant of about 0.2 s. The first step at 40 dB takes
    // the initial 99 to 96.05. The lower bound on ratio keeps the logarithm finite.
    const float snr = pilotSnrDb_ + (20.0f * std::log10(ratio) - pilotSnrDb_) * 0.05f;
    pilotSnrDb_ = std::isfinite(snr) ? snr : 99.0f;
}

// Smooths the meters with a time constant of 1.5 s; a 10 ms step gives a weight of about 0.0066. A
// negative level means no RDS reading and is kept out of the average.
void FmAnalyser::updateRdsMeters(double seconds) {
    const auto a = static_cast<float>(seconds > 0.0 ? 1.0 - std::exp(-seconds / 1.5) : 0.1);
    const float pilot = pll_.pilotDeviationKhz();
    const float level = rds_.levelKHz();
    const float raw = rds_.injectionKHz();
    const float coherence = rds_.coherence();
    const float rotation = rds_.rotationDegreesPerSecond();
    if (started_) {
        pilotKhz_ += a * (pilot - pilotKhz_);
        coherence_ += a * (coherence - coherence_);
        rotation_ += a * (rotation - rotation_);
        if (level >= 0.0f) {
            noRdsCount_ = 0;
            if (rdsLevel_ >= 0.0f) {
                rdsLevel_ += a * (level - rdsLevel_);
                rdsRawLevel_ += a * (raw - rdsRawLevel_);
            } else {
                // Coming back from no RDS, the reading is taken as it is; averaging would start
                // from the negative marker.
                rdsLevel_ = level;
                rdsRawLevel_ = raw;
            }
        } else if (++noRdsCount_ * seconds > 1.0) {
            rdsLevel_ = level;
            rdsRawLevel_ = raw;
        }
    } else if (pll_.locked) {
        rdsStartTimer_ += seconds;
        // Half a second of unbroken lock is required, and the averages then begin at the current
        // readings so they need not climb from zero.
        if (rdsStartTimer_ >= 0.5) {
            started_ = 1;
            noRdsCount_ = 0;
            pilotKhz_ = pilot;
            rdsLevel_ = level;
            rdsRawLevel_ = raw;
            coherence_ = coherence;
            rotation_ = rotation;
        }
    } else {
        rdsStartTimer_ = 0.0;
    }
}

void FmAnalyser::publish() {
    Results& r = results_;
    r.valid = started_;
    r.pilotKhz = pilotKhz_;
    r.rdsKhz = rdsLevel_;
    r.rdsRawLevelKhz = rdsRawLevel_;
    r.rdsPeakKhz = rds_.peakKHz();
    r.rdsPhaseDeg = rds_.phaseDegrees();
    r.rdsSignedPhaseDeg = rds_.signedPhaseDegrees();
    r.rdsCoherence = coherence_;
    r.rdsRotation = rotation_;
    r.leftPeakKhz = channels_.leftPeakKhz;
    r.rightPeakKhz = channels_.rightPeakKhz;
    r.channelNoiseKhz = channels_.channelNoiseKhz;
    // Dividing by the band filter's gain restores the level at its input, and 75 turns the
    // fraction of full swing into kHz.
    r.pilotBandKhz = bands_.bandPeak[0] / bands_.highpassGain[0] * 75.0f;
    r.carrier38Khz = bands_.bandPeak[1] / bands_.highpassGain[1] * 75.0f;
    r.rdsBandKhz = bands_.bandPeak[2] / bands_.highpassGain[2] * 75.0f;
    r.correctedPeakKhz = 75.0f * bands_.correctedPeak;
    r.averagePeakKhz = 75.0f * bands_.correctedAverage;
    r.peakDeviationKhz = 75.0f * bands_.threeSecondMax;
    r.noiseKhz = 75.0f * bands_.noise;
    r.mpxPowerDbr = bands_.mpxPowerDbr;
    r.mpxPowerSeconds = bands_.mpxPowerSeconds;
    r.pilotSnrDb = pilotSnrDb_;
    r.pilotPresent = pilotPresent_;
    r.multipath = multipath_;
    r.envelopeRipple = ripple_.value;
    r.multipathValid = multipathValid_;
    r.pilotLocked = pll_.locked ? 1 : 0;
    r.rdsBlockErrorPercent = pll_.locked ? rds_.blockErrorPercent() : -1;
}

}  // namespace sdrdsp_fm
