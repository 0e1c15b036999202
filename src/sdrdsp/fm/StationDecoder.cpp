/*
 * Turns blocks of complex baseband into mono and stereo-difference audio, and feeds RDS decoding
 * and the station name from the same signal. In process, samples pass the IF low-pass, blanker,
 * ripple meter and equalisers before the discriminator; the result then goes through the DC
 * blocker to the meters, the pilot PLL and RDS. Control is a feedback loop: signal-to-noise,
 * multipath and pilot measurements from one block steer filters and equalisers in later ones. Call
 * configure with a positive rate first, since process does nothing without one. audioLowpass then
 * applies, at the audio rate, the cutoffs and blend target that process left behind.
 */
#include "sdrdsp/fm/StationDecoder.h"

#include "sdrdsp/fm/AudioGains.h"
#include "sdrdsp/fm/FmDiscriminator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sdrdsp_fm {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Guards the recursive state: a NaN or infinity stored in a smoother would feed into each later
// value and never decay.
float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

StationDecoder::StationDecoder() {
    fixedEq_.reset();
    cma_.init(9);
    ifFilter_.init(0.0);
    referenceFilter_.init(0.0);
}

// Sets everything that depends on the rate, then ends in reset, so signal state is lost on each
// call. A rate of zero or below is stored as 0 and leaves the block length as it was.
void StationDecoder::configure(double rate, double maxBandwidth, float deemphasisUs) {
    rate_ = rate > 0.0 ? rate : 0.0;
    maxBandwidth_ = maxBandwidth;
    if (rate_ > 0.0) {
        // Blocks last 8 ms, so 240 kHz gives 1920 samples. blockSeconds_ is derived from the
        // rounded length, which keeps the timers in step with the samples.
        blockLength_ = static_cast<std::size_t>(std::llround(rate_ * 0.008));
        if (blockLength_ <= 64) {
            blockLength_ = 64;
        }
        blockSeconds_ = static_cast<double>(blockLength_) / rate_;
        // 471238.898 is 2π × 75000, so a phase step of 2π × 75000 / rate radians scales to 1.0.
        discriminatorScale_ = static_cast<float>(rate_ / 471238.898);
        const double theta = 119380.52 / rate_;
        // Gain θ / sin θ for the stereo difference, applied in writeOutputs. At 240 kHz θ is about
        // 0.497 and the gain about 1.042.
        differenceGain_ = static_cast<float>(theta > 0.0 ? theta / std::sin(theta) : 1.0);
        dcBlocker_.configure(rate_, 1.0);
        pll_.configure(19000.0, rate_, 0.01);
        rds_.configure(rate_);
        blanker_.configure(rate_, 0.02, 4.0f, rate_ > 1.0 ? 8.0 / rate_ : 8.0);
        ripple_.configure(rate_);
        noise17_.configure(rate_, 17000.0);
        refNoise17_.configure(rate_, 17000.0);
        refPilot19_.configure(rate_, 19000.0);
        pilot19_.configure(rate_, 19000.0);
    }
    ifFilter_.init(rate_);
    referenceFilter_.init(rate_);
    cma_.init(9);
    eqI_.clear();
    resizeWork(blockLength_);
    setDeemphasis(deemphasisUs);
    reset();
}

// Grows the work vectors and never shrinks them. Growing zeroes the contents, so nothing that must
// last from block to block may live here; the delay histories are separate arrays for that reason.
void StationDecoder::resizeWork(std::size_t n) {
    for (std::vector<float>* v : {&eqI_, &eqQ_, &eqDisc_, &delayedCos_, &delayedSin_, &delayedPhase_, &delayedMpx_,
                                  &mpx_, &stereoDifference_, &cos3_, &sin3_, &phase16_, &rawI_, &rawQ_, &refDisc_}) {
        if (v->size() < n) {
            v->assign(n, 0.0f);
        }
    }
}

void StationDecoder::setDeemphasis(float us) {
    deemphasisUs_ = us;
    // One-pole coefficient exp(-1 / (τ · rate)): 50 µs at 240 kHz spans 12 samples and gives about
    // 0.920. A coefficient of 0 makes writeOutputs skip de-emphasis.
    deemphasisCoeff_ = (us > 0.0f && rate_ > 0.0) ? static_cast<float>(std::exp(-1.0 / (us * rate_ * 1e-6))) : 0.0f;
}

void StationDecoder::reset() {
    deemphasisMono_ = deemphasisDifference_ = 0.0f;
    dcBlocker_.previousInput = dcBlocker_.previousOutput = 0.0f;
    offsetSum_ = offsetCount_ = 0.0;
    impulseFraction_ = 0.0f;
    cmaCount_ = 0;
    cmaDeviation_ = 0.0f;
    fixedEqEngaged_ = 0;
    fixedEqCount_ = 0;
    rdsLostSeconds_ = 0.0;
    lastIfCutoff_ = 0.0;
    multipath_ = 0.0f;
    multipathValid_ = 0;
    for (float* h : {historyCos_, historySin_, historyPhase_, historyMpx_}) {
        std::fill(h, h + 16, 0.0f);
    }
    snrValid_ = 0;
    ifPilotGainDb_ = 0.0f;
    ifPilotCount_ = 0;
    bandwidthTimer_ = 0.0;
    ifCutoffTarget_ = 0.0;
    smoothedSnrPrimed_ = narrowIf_ = narrowIfGoodRds_ = 0;
    smoothedSnr_ = 0.0;
    sideState_ = leftState_ = rightState_ = 0.0f;
    blend_ = blendTarget_ = 0.0f;
    rdsTimer_ = 0.0;
    // The discriminators' previous samples start at 1 + j0 and not at zero, so the first sample
    // has a defined phase to be compared with.
    previousI_ = eqPreviousI_ = refPreviousI_ = 1.0f;
    previousQ_ = eqPreviousQ_ = refPreviousQ_ = 0.0f;
    snrDb_ = 99.0f;
    sideCutoff_ = audioCutoff_ = 15000.0f;
    pll_.reset();
    rds_.reset();
    blanker_.reset();
    ripple_.configure(rate_);
    for (BandpassMeter* m : {&noise17_, &refNoise17_, &refPilot19_, &pilot19_}) {
        m->reset();
    }
    ifFilter_.init(rate_);
    referenceFilter_.init(rate_);
    cma_.init(cma_.length());
    cmaEngaged_ = 0;
    resetName();
}

void StationDecoder::resetName() {
    runSeconds_ = 0.0;
    name_.clear();
    // A negative time makes updateName take a fresh baseline before it computes a rate, and -1 in
    // groupsPerSecond_ means that no rate is known yet.
    groupRateTime_ = -1.0;
    groupCountAtRate_ = 0;
    groupsPerSecond_ = -1.0f;
}

void StationDecoder::clear() {
    rds_.reset();
    resetName();
    pll_.cycleCounter = 0;
}

void StationDecoder::restart() {
    rds_.restart(0.25);
    pll_.warmupLeft = pll_.rateHz > 0.0 ? static_cast<std::int64_t>(pll_.rateHz * 0.04) : 0;
}

// Runs one block through the whole chain. The timers advance by blockSeconds_ whatever n is, so
// they keep true time only when n equals blockLength_.
void StationDecoder::process(float* i, float* q, std::size_t n, float* mono, float* difference) {
    if (n == 0 || !(rate_ > 0.0)) {
        return;
    }
    resizeWork(n);
    // The reference path needs the samples as they were before the IF filter, which works in
    // place.
    if (adaptiveIfEnabled) {
        std::memcpy(rawI_.data(), i, n * sizeof(float));
        std::memcpy(rawQ_.data(), q, n * sizeof(float));
    }
    ifFilter_.setBandwidth(adaptiveIfEnabled ? ifCutoffTarget_ : 0.0);
    ifFilter_.process(i, q, n);
    const double c = (ifFilter_.enabled && ifFilter_.bandwidthHz > 0.0) ? ifFilter_.bandwidthHz : 0.0;
    // Set when the IF cutoff differs from the last block's, and also by the equaliser controls
    // below. runRds uses it to drop carrier and symbol history that belongs to the old filtering.
    bool ifChanged = c != lastIfCutoff_;
    lastIfCutoff_ = c;

    if (impulseBlankerEnabled) {
        blanker_.process(i, q, n);
        impulseFraction_ = finiteOr(impulseFraction_ + 0.1f * (blanker_.takeBlankedFraction() - impulseFraction_), 0.0f);
    } else {
        impulseFraction_ = 0.0f;
    }
    // Ripple is measured ahead of the equalisers. Measured after the CMA stage, it would fall as
    // soon as that stage worked and switch it off again.
    ripple_.process(i, q, n, true);
    // This must come before the CMA control, which overwrites i and q, so that the fixed equaliser
    // gets samples the CMA stage has not touched.
    controlFixedEqualiser(i, q, n, ifChanged);
    controlCmaEqualiser(i, q, n, ifChanged);
    estimateMultipath();

    float* mpx = mpx_.data();
    discriminate(i, q, n, mpx, previousI_, previousQ_, discriminatorScale_);
    // Averages the frequency offset over about the first half second, 63 blocks at 240 kHz. It has
    // to precede the DC blocker, which removes that very offset, and a non-finite block is left
    // out of both sum and count.
    if (offsetCount_ < rate_ / 2) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            sum += mpx[k];
        }
        if (std::isfinite(sum)) {
            offsetSum_ += sum;
            offsetCount_ += static_cast<double>(n);
        }
    }
    dcBlocker_.process(mpx, n);

    measureNoiseAndPilot(n, static_cast<float>(c));
    adaptIfPilotGain();
    steerAudioBandwidth();
    const float noise = noise17_.level;
    pll_.noiseLevel = (noise17_.enabled && std::isfinite(noise) && noise > 0.0f) ? noise : 0.0f;
    runRds(n, ifChanged);
    decideStereo();
    writeOutputs(n, mono, difference);

    bandwidthTimer_ += blockSeconds_;
    if (bandwidthTimer_ >= 2.0) {
        bandwidthTimer_ = 0.0;
        adaptIfBandwidth();
    }
}

// Switches the fixed equaliser with hysteresis: on after 21 blocks in a row (168 ms) with
// multipath above 0.12 and bad RDS, off after 21 in a row at 0.05 or below or without a valid
// estimate. The multipath figure comes from the previous block.
void StationDecoder::controlFixedEqualiser(const float* i, const float* q, std::size_t n, bool& ifChanged) {
    if (!(rdsEnabled && equaliserEnabled)) {
        if (fixedEqEngaged_) {
            fixedEqEngaged_ = 0;
            fixedEqCount_ = 0;
            ifChanged = true;
        }
        return;
    }
    // RDS counts as bad only while a pilot is present: more than 9 percent block errors, or no
    // decoder synchronised for 2 s.
    bool rdsBad = false;
    if (pll_.present) {
        rdsLostSeconds_ = rds_.anySynced() ? 0.0 : rdsLostSeconds_ + blockSeconds_;
        rdsBad = rds_.blockErrorPercent() > 9 || rdsLostSeconds_ >= 2.0;
    } else {
        rdsLostSeconds_ = 0.0;
    }
    bool flip = false;
    if (multipathValid_) {
        if (fixedEqEngaged_) {
            if (multipath_ > 0.05f) {
                fixedEqCount_ = 0;
            } else {
                flip = ++fixedEqCount_ >= 21;
            }
        } else if (multipath_ > 0.12f && rdsBad) {
            flip = ++fixedEqCount_ >= 21;
        } else {
            fixedEqCount_ = 0;
        }
    } else if (fixedEqEngaged_) {
        flip = ++fixedEqCount_ >= 21;
    } else {
        fixedEqCount_ = 0;
    }
    if (flip) {
        fixedEqEngaged_ = fixedEqEngaged_ ? 0 : 1;
        fixedEqCount_ = 0;
        ifChanged = true;
    }
    // The equalised signal goes to separate buffers and feeds RDS alone; the audio path keeps
    // using i and q.
    if (fixedEqEngaged_) {
        fixedEq_.process(i, q, eqI_.data(), eqQ_.data(), n, 1e-6f);
        discriminate(eqI_.data(), eqQ_.data(), n, eqDisc_.data(), eqPreviousI_, eqPreviousQ_, discriminatorScale_);
    }
}

// Engages after 21 blocks with multipath above 0.12 and signal-to-noise above 18 dB, and stays
// while multipath exceeds 0.05 and the other conditions hold. Unlike the fixed equaliser it
// changes i and q in place, so audio and pilot are affected too. The filter is initialised at both
// switches, so an old adaptation never carries over.
void StationDecoder::controlCmaEqualiser(float* i, float* q, std::size_t n, bool& ifChanged) {
    const bool holds = multipathValid_ && equaliserEnabled && snrDb_ > 18.0f;
    if (!cmaEngaged_) {
        if (holds && multipath_ > 0.12f) {
            if (++cmaCount_ >= 21) {
                cmaEngaged_ = 1;
                cma_.init(cma_.length());
                cmaCount_ = 0;
                ifChanged = true;
            }
        } else {
            cmaCount_ = 0;
        }
        if (!cmaEngaged_) {
            cmaDeviation_ = 0.0f;
            return;
        }
    } else if (holds && multipath_ > 0.05f) {
        cmaCount_ = 0;
    } else if (++cmaCount_ >= 21) {
        cmaEngaged_ = 0;
        cma_.init(cma_.length());
        cmaCount_ = 0;
        ifChanged = true;
        cmaDeviation_ = 0.0f;
        return;
    }
    cma_.process(i, q, n, 0.0002f);
    cmaDeviation_ = cma_.deviation();
}

// Finds the ripple that noise alone would make at the current signal-to-noise ratio and removes it
// from the measured ripple as a difference of squares. At 25.9 dB the expected ripple is 0.0955,
// halfway between 0.074 and 0.117; a measured 0.15 then leaves about 0.116.
void StationDecoder::estimateMultipath() {
    // Envelope ripple that noise alone makes at a signal-to-noise ratio.
    struct Point {
        float snrDb, ripple;
    };
    // Points must stay in falling order of snrDb, because the search stops at the first segment
    // whose lower end is not above the current ratio. Outside the table the end values apply.
    static constexpr Point kNoiseRipple[] = {{34.3f, 0.001f}, {28.0f, 0.074f}, {23.8f, 0.117f},
                                             {12.5f, 0.166f}, {3.0f, 0.208f},  {-15.0f, 0.241f}};
    float expected = kNoiseRipple[5].ripple;
    if (snrDb_ >= kNoiseRipple[0].snrDb) {
        expected = kNoiseRipple[0].ripple;
    } else {
        for (int k = 0; k + 1 < 6; ++k) {
            const Point& hi = kNoiseRipple[k];
            const Point& lo = kNoiseRipple[k + 1];
            if (snrDb_ >= lo.snrDb) {
                expected = lo.ripple + (snrDb_ - lo.snrDb) / (hi.snrDb - lo.snrDb) * (hi.ripple - lo.ripple);
                break;
            }
        }
    }
    const float r = ripple_.value;
    const float d = r * r - expected * expected;
    multipath_ = d > 0.0f ? std::sqrt(d) : 0.0f;
    // The estimate becomes valid above 13 dB but stays so down to 10 dB, which keeps it from
    // flickering around one limit.
    multipathValid_ = (snrValid_ && ripple_.valid && snrDb_ > (multipathValid_ ? 10.0f : 13.0f)) ? 1 : 0;
}

void StationDecoder::measureNoiseAndPilot(std::size_t n, float c) {
    if (adaptiveIfEnabled) {
        // Keeps one path wide and the other filtered: while the main IF is open the reference is
        // limited to referenceBandwidth, and once the main IF is limited the reference is opened.
        // This swap reverses the meaning of the sign of ifPilotGainDb_.
        referenceFilter_.setBandwidth(c > 0.0f ? 0.0 : referenceBandwidth);
        referenceFilter_.process(rawI_.data(), rawQ_.data(), n);
        discriminate(rawI_.data(), rawQ_.data(), n, refDisc_.data(), refPreviousI_, refPreviousQ_, 1.0f);
        BandpassMeter* meters[4] = {&noise17_, &pilot19_, &refNoise17_, &refPilot19_};
        const float* inputs[4] = {mpx_.data(), mpx_.data(), refDisc_.data(), refDisc_.data()};
        BandpassMeter::processFour(meters, inputs, n);
    } else {
        noise17_.process(mpx_.data(), n, true);
    }
    if (!noise17_.enabled) {
        return;
    }
    // The PLL runs later in the block, so this is the pilot level of the previous one.
    const float u = std::fabs(pll_.level);
    const float v = noise17_.level;
    // With the pilot at 0.027 or below, the ratio is marked invalid and snrDb_ keeps its last
    // value.
    snrValid_ = u > 0.027f ? 1 : 0;
    if (snrValid_) {
        const float target = v <= 1e-9f ? 120.0f : 20.0f * std::log10(std::max(u / v, 1e-6f));
        snrDb_ = finiteOr(snrDb_ + 0.05f * (target - snrDb_), 99.0f);
    }
}

// Smooths how many dB better the pilot-to-noise ratio is on the reference path than on the main
// path. With pilots of 0.1 and noise of 0.01 against 0.0125, that is 20 - 18.06, about 1.9 dB.
void StationDecoder::adaptIfPilotGain() {
    if (!adaptiveIfEnabled) {
        ifPilotGainDb_ = 0.0f;
        ifPilotCount_ = 0;
        return;
    }
    const float levels[4] = {refPilot19_.level, refNoise17_.level, pilot19_.level, noise17_.level};
    if (std::all_of(levels, levels + 4, [](float l) { return l > 1e-9f; })) {
        const float l = 20.0f * std::log10(levels[0] / levels[1]) - 20.0f * std::log10(levels[2] / levels[3]);
        if (std::isfinite(l)) {
            const float k = blockSmoothing(0.05f, 0.25 * blockSeconds_);
            ifPilotGainDb_ = finiteOr(ifPilotGainDb_ + k * (l - ifPilotGainDb_), 0.0f);
        }
    }
    // Saturates at 256 blocks, about 2 s, the wait that adaptIfBandwidth requires before it may
    // narrow the IF.
    ifPilotCount_ = std::min(ifPilotCount_ + 1, 256);
}

void StationDecoder::steerAudioBandwidth() {
    float target = 15000.0f;
    if (adaptiveAudioEnabled) {
        // Rises linearly from 4500 Hz at 14 dB to 15000 Hz at 30 dB; 22 dB gives 9750 Hz.
        target = 4500.0f + 10500.0f * std::clamp((snrDb_ - 14.0f) / 16.0f, 0.0f, 1.0f);
    }
    if (stereoEnabled && pll_.locked && sideCutoff_ < 14000.0f) {
        target = std::max(target, 1.25f * sideCutoff_);
    }
    target = std::min(target, 15000.0f);
    audioCutoff_ = finiteOr(slewFrequency(audioCutoff_, target), 15000.0f);
}

void StationDecoder::runRds(std::size_t n, bool ifChanged) {
    float* diff = stereoDifference_.data();
    if (!rdsEnabled) {
        // The PLL runs even without RDS, because the stereo difference and the pilot state come
        // from it.
        pll_.processWithWarmup(mpx_.data(), n, diff, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    pll_.processWithWarmup(mpx_.data(), n, diff, cos3_.data(), sin3_.data(), phase16_.data(), nullptr);
    rds_.pilotLevel = pll_.level;
    // Carriers, phase and MPX get the same 16-sample delay, so they stay aligned with each other;
    // the histories carry the last samples over the block edge.
    delayBy16(cos3_.data(), historyCos_, delayedCos_.data(), n);
    delayBy16(sin3_.data(), historySin_, delayedSin_.data(), n);
    delayBy16(phase16_.data(), historyPhase_, delayedPhase_.data(), n);
    delayBy16(mpx_.data(), historyMpx_, delayedMpx_.data(), n);
    const float* input = fixedEqEngaged_ ? eqDisc_.data() : delayedMpx_.data();
    if (ifChanged) {
        // The filtering changed: every phase re-estimates its carrier axis
        // and decides differentially until it has 64 new symbols.
        std::fill(std::begin(rds_.dblCos), std::end(rds_.dblCos), 0.0f);
        std::fill(std::begin(rds_.dblSin), std::end(rds_.dblSin), 0.0f);
        std::fill(std::begin(rds_.symbols), std::end(rds_.symbols), 0);
    }
    if (pll_.present) {
        rds_.process(input, delayedCos_.data(), delayedSin_.data(), delayedPhase_.data(), n);
    }
    if (rdsBurstLength != rds_.burstLength()) {
        rds_.setBurstLength(rdsBurstLength);
    }
    runSeconds_ += blockSeconds_;
    rdsTimer_ += blockSeconds_;
    if (rdsTimer_ >= 0.25) {
        rdsTimer_ = 0.0;
        rds_.updateStation();
        updateName();
    }
}

// Sets the blend target and the cutoff for the side signal; audioLowpass applies both. With both
// adaptations off the cutoff moves towards 15 kHz; otherwise it holds its value while stereo is
// off or unlocked.
void StationDecoder::decideStereo() {
    const bool fixedSide = !adaptiveAudioEnabled && !multipathStereoEnabled;
    if (!noise17_.enabled) {
        if (fixedSide) {
            sideCutoff_ = slewFrequency(sideCutoff_, 15000.0f);
        }
        blendTarget_ = (stereoEnabled && pll_.locked) ? 1.0f : 0.0f;
        return;
    }
    if (!(stereoEnabled && pll_.locked)) {
        blendTarget_ = 0.0f;
        if (fixedSide) {
            sideCutoff_ = slewFrequency(sideCutoff_, 15000.0f);
        }
        return;
    }
    blendTarget_ = 1.0f;
    if (fixedSide) {
        sideCutoff_ = slewFrequency(sideCutoff_, 15000.0f);
        return;
    }
    float target = 15000.0f;
    if (adaptiveAudioEnabled) {
        target = 2000.0f + 13000.0f * std::min(std::max((snrDb_ - 14.0f) / 16.0f, 0.0f), 1.0f);
    }
    // Multipath lowers the cutoff from 15000 Hz at 0.06 to 2000 Hz at 0.30, so 0.18 gives 8500 Hz.
    // The stricter of this and the noise limit wins, and an engaged CMA equaliser suspends it.
    if (multipathStereoEnabled && multipathValid_ && !cmaEngaged_ && multipath_ > 0.06f) {
        const float lowered = std::max(2000.0f, 15000.0f - 13000.0f * (multipath_ - 0.06f) / 0.24f);
        target = std::min(target, lowered);
    }
    sideCutoff_ = finiteOr(slewFrequency(sideCutoff_, target), 15000.0f);
}

void StationDecoder::writeOutputs(std::size_t n, float* mono, float* difference) {
    const float a = deemphasisCoeff_;
    const float g = differenceGain_;
    const float* mpx = mpx_.data();
    const float* diff = stereoDifference_.data();
    if (!(a > 0.0f)) {
        std::memcpy(mono, mpx, n * sizeof(float));
        for (std::size_t k = 0; k < n; ++k) {
            difference[k] = diff[k] * g;
        }
        return;
    }
    float ym = deemphasisMono_;
    float yd = deemphasisDifference_;
    for (std::size_t k = 0; k < n; ++k) {
        const float x = mpx[k];
        // Equals (1 - a) · x + a · ym, which has unity gain at DC, so de-emphasis leaves the
        // low-frequency level unchanged.
        ym = x + a * (ym - x);
        mono[k] = ym;
        const float s = diff[k] * g;
        yd = s + a * (yd - s);
        difference[k] = yd;
    }
    deemphasisMono_ = finiteOr(ym, 0.0f);
    deemphasisDifference_ = finiteOr(yd, 0.0f);
}

// Picks the IF cutoff for the coming blocks, where 0 means open. Without a valid signal-to-noise
// ratio the present choice stands.
void StationDecoder::adaptIfBandwidth() {
    if (!adaptiveIfEnabled) {
        ifCutoffTarget_ = 0.0;
        return;
    }
    if (!snrValid_) {
        return;
    }
    double b = snrDb_;
    if (smoothedSnrPrimed_) {
        b = smoothedSnr_ + 0.3 * (b - smoothedSnr_);
    }
    smoothedSnrPrimed_ = 1;
    smoothedSnr_ = b;
    const double c = std::clamp((b - 8.0) / 17.0, 0.0, 1.0);
    const double e = ifPilotGainDb_;
    const double d = std::max(maxBandwidth_, 120000.0);

    bool narrow = false;
    if (narrowIf_) {
        // With the narrow filter on, the reference is the wide path, so a negative e means
        // narrowing helps. It is given up when the benefit falls below 1.5 dB, or below 0.3 dB if
        // RDS was poor at the start and the signal is still under 14 dB.
        const bool leave = (narrowIfGoodRds_ || b >= 14.0) ? e > -1.5 : e > -0.3;
        if (leave) {
            narrowIf_ = 0;
        } else {
            narrow = true;
        }
    } else if (!(ifFilter_.enabled && ifFilter_.bandwidthHz > 0.0)) {
        double h = 1.0;
        bool goodRds = false;
        if (rdsEnabled && pll_.present) {
            const int ber = rds_.blockErrorPercent();
            if (ber < 20) {
                h = 3.0;
                goodRds = true;
            }
        }
        if (ifPilotCount_ >= 256 && e > h) {
            narrowIf_ = 1;
            narrowIfGoodRds_ = goodRds ? 1 : 0;
            narrow = true;
        }
    }
    double target = 110000.0;
    double compared = 110000.0;
    if (!narrow) {
        // With a maximum of 180 kHz and c at 0.5 this gives 157 kHz. A result within 4 kHz of d,
        // or above it, becomes 0, because such a filter would remove next to nothing.
        double f = maxBandwidth_ > 120000.0 ? 134000.0 + c * (maxBandwidth_ - 134000.0) : 134000.0 - 14000.0 * c;
        if (f >= d - 4000.0) {
            f = 0.0;
            compared = d;
        } else {
            compared = f > 0.0 ? f : d;
        }
        target = f;
    }
    const double current = ifCutoffTarget_ > 0.0 ? ifCutoffTarget_ : d;
    // Moves smaller than 8 kHz are ignored, because a changed cutoff makes RDS re-estimate its
    // carrier axis. An open IF is compared as d.
    if (std::fabs(compared - current) >= 8000.0) {
        ifCutoffTarget_ = target;
    }
}

void StationDecoder::updateName() {
    const RdsReportedTexts& texts = rds_.texts();
    const RdsStationRecord& record = rds_.record();
    // A name is added only when it is final and its PI agrees with the merged record, so texts of
    // one station are not filed under another; a record PI of 0 does not block it.
    if ((record.stationPi != 0 && record.stationPi != texts.reportedPi) || !texts.psFinal) {
        name_.current(runSeconds_);
    } else {
        name_.add(record.stationPi, texts.ps, runSeconds_);
    }
    const std::int32_t g = record.groupTotal;
    // A total below the baseline means the count was restarted, so a new baseline is taken and no
    // negative rate appears.
    if (groupRateTime_ < 0.0 || g < groupCountAtRate_) {
        groupCountAtRate_ = g;
        groupRateTime_ = runSeconds_;
        return;
    }
    const double elapsed = runSeconds_ - groupRateTime_;
    if (elapsed >= 1.0) {
        const auto f = static_cast<float>((g - groupCountAtRate_) / elapsed);
        // The first rate is taken as it is, later ones are smoothed: 11 followed by a measured 10
        // gives 10.7.
        groupsPerSecond_ = groupsPerSecond_ < 0.0f ? f : groupsPerSecond_ + 0.3f * (f - groupsPerSecond_);
        groupCountAtRate_ = g;
        groupRateTime_ = runSeconds_;
    }
}

// Filters the side signal, forms left and right, then filters both. The filtered side is held in
// right until the matrix overwrites it, so a separate side buffer is left unchanged.
void StationDecoder::audioLowpass(const float* mid, float* side, float* left, float* right, std::size_t n,
                                  double audioRate) {
    if (n == 0 || !(audioRate > 0.0)) {
        return;
    }
    const double b = 1.0 / audioRate;
    if (sideCutoff_ < 14000.0f) {
        // One-pole gain b / (RC + b): a 2000 Hz cutoff at 48 kHz gives about 0.207. The 200 Hz
        // floor keeps the division finite.
        const auto k = static_cast<float>(b / (1.0 / (kTwoPi * std::max(sideCutoff_, 200.0f)) + b));
        float y = sideState_;
        for (std::size_t j = 0; j < n; ++j) {
            y += k * (side[j] - y);
            right[j] = y;
        }
        sideState_ = finiteOr(y, 0.0f);
    } else {
        // From 14 kHz up the filter is bypassed and its state cleared, so it starts from zero when
        // it is next used.
        sideState_ = 0.0f;
        if (right != side) {
            std::memcpy(right, side, n * sizeof(float));
        }
    }
    // The returned blend is the starting point for the next call, so the change towards
    // blendTarget_ continues across blocks. The step is 1/1920 at 48 kHz.
    blend_ = finiteOr(stereoMatrix(mid, right, left, right, n, blend_, static_cast<float>(1.0 / (audioRate * 0.04)),
                                   blendTarget_),
                      0.0f);
    if (audioCutoff_ < 14000.0f) {
        const auto k = static_cast<float>(b / (1.0 / (kTwoPi * std::max(audioCutoff_, 500.0f)) + b));
        float l = leftState_;
        float r = rightState_;
        for (std::size_t j = 0; j < n; ++j) {
            l += k * (left[j] - l);
            r += k * (right[j] - r);
            left[j] = l;
            right[j] = r;
        }
        leftState_ = finiteOr(l, 0.0f);
        rightState_ = finiteOr(r, 0.0f);
    } else {
        leftState_ = rightState_ = 0.0f;
    }
}

}  // namespace sdrdsp_fm
