/*
 * Measures a 192 kHz multiplex signal block by block. Every sample runs through a high-pass with
 * three band filters, an in-band low-pass and a band-pass above the band; the results collect in
 * peaks, a histogram and two power sums. Once at least 9600 samples are counted, the window closes
 * and turns them into smoothed peak, noise and power readings, with power also entering a ring for
 * the long average. A reset only marks the filters for design, which the next measurement does
 * first.
 */
#include "sdrdsp/fm/MpxBandMeter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sdrdsp_fm {
namespace {

constexpr double kRate = 192000.0;
constexpr float kHighpassAlpha = 0.38790873f;  // 1 - exp(-2π 15 kHz / 192 kHz)
// Power of a sine of 19 kHz deviation: (19/75)² / 2.
constexpr double kReferencePower = 0.032088888888888896;

bool finite(double v) { return std::isfinite(v); }

}  // namespace

// The histogram, window sums and ring counters are not cleared here: initialise does that, and
// measure calls it before it touches them.
void MpxBandMeter::reset() {
    initialised_ = 0;
    discard_ = 0;
    t1_ = t2_ = t3_ = 0.0f;
    std::fill(std::begin(bandPeak), std::end(bandPeak), 0.0f);
    elapsed_ = 0.0;
    timer3s_ = 0.0;
    hold_ = average_ = runningMax_ = threeSecondMax = 0.0f;
    outPower_ = 0.0f;
    noise = 0.0f;
    correctedPeak = correctedAverage = 0.0f;
    mpxPowerDbr = mpxPowerSeconds = 0.0f;
}

void MpxBandMeter::initialise() {
    initialised_ = 1;
    const struct {
        double hz, q;
    } bands[3] = {{19000.0, 14.0}, {38000.0, 1.6}, {57000.0, 9.0}};
    for (int b = 0; b < 3; ++b) {
        band_[b][0] = band_[b][1] = designBandpassBiquad(kRate, bands[b].hz, bands[b].q);
    }
    // These three Q values make the cascade a sixth-order Butterworth low-pass.
    const double butterworthQ[3] = {0.51763809, 0.70710678, 1.93185165};
    for (int s = 0; s < 3; ++s) {
        inBand_[s] = designLowpassBiquad(kRate, 66000.0, butterworthQ[s]);
        outBand_[s] = designBandpassBiquad(kRate, 80000.0, 12.0);
    }
    // The discriminator's noise rises with f²: out-of-band noise power
    // times this ratio estimates the noise inside the band.
    double in = 0.0, out = 0.0;
    // Sums noise power over 2047 frequencies 46.875 Hz apart, leaving out 0 and 96 kHz. The step
    // width cancels in the ratio.
    for (int j = 1; j <= 2047; ++j) {
        const double f = j * 96000.0 / 2048;
        const double w = 2 * std::numbers::pi * f / kRate;
        double gi = 1.0, go = 1.0;
        for (int s = 0; s < 3; ++s) {
            gi *= inBand_[s].powerGainAt(w);
            go *= outBand_[s].powerGainAt(w);
        }
        in += f * f * gi;
        out += f * f * go;
    }
    noiseRatio = out > 0.0 ? in / out : 0.0;
    count_ = 0;
    std::fill(std::begin(histogram_), std::end(histogram_), 0u);
    outSum_ = inSum_ = 0.0;
    ringIndex_ = ringCount_ = 0;
    powerSum_ = timeSum_ = 0.0;
    const double freqs[3] = {19000.0, 38000.0, 57000.0};
    for (int b = 0; b < 3; ++b) {
        const std::complex<double> e = std::polar(1.0, -2 * std::numbers::pi * freqs[b] / kRate);
        // Response of one smoothing stage at this frequency. A high-pass stage passes 1 - s and
        // three follow each other, hence the cube: about 0.22 at 19 kHz. The constants must match
        // kHighpassAlpha.
        const std::complex<double> s = 0.3879087269306183 / (1.0 - 0.6120912730693817 * e);
        highpassGain[b] = static_cast<float>(std::pow(std::abs(1.0 - s), 3));
    }
}

// A NaN or infinity in a recursive value would persist in every later result. Each group is
// cleared as a whole, since its values are computed from one another; emptying the ring with its
// sums keeps old slots from being subtracted from the new totals.
void MpxBandMeter::recover() {
    if (!finite(t1_) || !finite(t2_) || !finite(t3_)) {
        t1_ = t2_ = t3_ = 0.0f;
    }
    if (!finite(hold_) || !finite(average_) || !finite(threeSecondMax) || !finite(runningMax_) ||
        !finite(outPower_) || !finite(outSum_)) {
        hold_ = average_ = threeSecondMax = runningMax_ = outPower_ = 0.0f;
        outSum_ = 0.0;
        timer3s_ = 0.0;
    }
    if (!finite(inSum_) || !finite(powerSum_) || !finite(timeSum_)) {
        inSum_ = powerSum_ = timeSum_ = 0.0;
        ringIndex_ = ringCount_ = 0;
        mpxPowerDbr = mpxPowerSeconds = 0.0f;
    }
}

void MpxBandMeter::measure(const float* x, std::size_t n, bool skip) {
    if (!initialised_) {
        initialise();
    }
    recover();
    const bool counting = !skip;
    if (counting) {
        // The band peaks fall with a 2 s time constant whatever the block length: 9600 samples
        // multiply them by about 0.975.
        const auto decay = static_cast<float>(std::exp(-(static_cast<double>(n) / kRate) / 2));
        for (float& p : bandPeak) {
            p = finite(p) ? p * decay : 0.0f;
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const float v = x[k];
        // Each stage subtracts its own low-pass from what the stage before left. The updated t1_
        // and t2_ must be used at once, or the gains computed in initialise no longer hold.
        t1_ += kHighpassAlpha * (v - t1_);
        t2_ += kHighpassAlpha * (v - t1_ - t2_);
        t3_ += kHighpassAlpha * (v - t1_ - t2_ - t3_);
        const float h = v - t1_ - t2_ - t3_;
        for (int b = 0; b < 3; ++b) {
            const float y = band_[b][1].run(band_[b][0].run(h));
            if (counting) {
                bandPeak[b] = std::max(bandPeak[b], std::fabs(y));
            }
        }
        const float in = inBand_[2].run(inBand_[1].run(inBand_[0].run(v)));
        const float out = outBand_[2].run(outBand_[1].run(outBand_[0].run(v)));
        if (counting) {
            // Bins are 0.0025 wide, so 0.9 falls in bin 360 and everything from 1.2775 up in bin
            // 511. With 511 as the first argument, std::min also sends NaN there instead of into
            // the integer conversion.
            const auto bin = static_cast<int>(std::min(511.0f, std::floor(std::fabs(in) * 400.0f)));
            histogram_[bin] += 1;
            inSum_ += static_cast<double>(in) * in;
            outSum_ += static_cast<double>(out) * out;
        }
    }
    if (counting) {
        count_ += static_cast<int>(n);
        // Tested once per block, so a window may be longer than kWindow; closeWindow works with
        // the real count.
        if (count_ >= kWindow) {
            closeWindow();
        }
    }
}

void MpxBandMeter::closeWindow() {
    const int n = count_;
    const double t = n / kRate;
    // The level fewer than 25 samples exceed.
    std::uint32_t c = histogram_[511];
    float p = 1.28f;
    int b = 511;
    while (c < 25 && b > 1) {
        --b;
        c += histogram_[b];
        // The upper edge of the bin that brings the count to 25: with 10 samples above bin 400 and
        // 20 in it, p is 401 / 400 = 1.0025.
        p = static_cast<float>(b + 1) / 400.0f;
    }
    if (c < 25) {
        p = 0.0025f;
    }
    std::fill(std::begin(histogram_), std::end(histogram_), 0u);
    const double outSum = outSum_;
    const double inSum = inSum_;
    outSum_ = inSum_ = 0.0;
    count_ = 0;
    // The sums are already cleared, so a dropped window leaves no trace and does not advance the
    // settling time.
    if (discard_) {
        discard_ = 0;
        return;
    }
    double outMean = 0.0;
    // For the first 0.4 s of windows the readings are held at zero and no power is stored.
    const bool settling = elapsed_ < 0.4;
    if (settling) {
        outPower_ = 0.0f;
        timer3s_ = 0.0;
        hold_ = average_ = threeSecondMax = runningMax_ = 0.0f;
        elapsed_ += t;
        p = 0.0f;
    } else {
        outMean = outSum / n;
    }
    average_ += static_cast<float>((p - average_) * (1 - std::exp(-t / 1.5)));
    hold_ = std::max(p, static_cast<float>(hold_ * std::exp(-t / 0.9)));
    outPower_ += static_cast<float>((outMean - outPower_) * (1 - std::exp(-t / 1.5)));
    const double nz = noiseRatio * outPower_;
    const double pw = inSum / n;
    const bool powerUsable = !settling && std::isfinite(pw) && pw >= 0.0;
    const double sigma = nz > 0.0 ? std::sqrt(nz) : 0.0;
    // Noise counts as dominant when 4.5 sigma exceeds 0.6 of the average peak, for an average of
    // 0.5 from a sigma of about 0.067. Peaks and power then stay uncorrected, and the negative
    // sign of noise marks this case.
    if (nz > 0.0 && average_ > 0.02f && 4.5 * sigma > 0.6 * average_) {
        // The noise dominates the peaks.
        if (powerUsable) {
            storePower(static_cast<float>(pw), t);
        }
        noise = static_cast<float>(-sigma);
        correctedPeak = hold_;
        correctedAverage = average_;
    } else {
        if (powerUsable) {
            storePower(static_cast<float>(std::max(0.0, pw - std::max(nz, 0.0))), t);
        }
        noise = static_cast<float>(sigma);
        double a = average_;
        // Takes 4.5 sigma off the average in squares and lowers the held peak by the same amount.
        // An average of 0.8 with sigma 0.1 gives √(0.64 - 0.2025) = 0.661, a reduction of 0.139,
        // so a hold of 0.9 becomes 0.761.
        const double d2 = a * a - 20.25 * nz;
        if (d2 > 0.0) {
            correctedAverage = static_cast<float>(std::sqrt(d2));
            a -= std::sqrt(d2);
        } else {
            correctedAverage = 0.0f;
        }
        correctedPeak = static_cast<float>(std::max(0.0, hold_ - a));
    }
    threeSecondMax = std::max(threeSecondMax, correctedPeak);
    runningMax_ = std::max(runningMax_, correctedPeak);
    timer3s_ += t;
    if (timer3s_ >= 3.0) {
        // The maximum rises at once but falls only here, to the highest value of the last three
        // seconds.
        threeSecondMax = runningMax_;
        runningMax_ = 0.0f;
        timer3s_ = 0.0;
    }
}

void MpxBandMeter::storePower(float power, double seconds) {
    if (ringCount_ == kRing) {
        // When the ring is full, ringIndex_ is at the oldest slot, whose share must leave the sums
        // before it is overwritten.
        powerSum_ -= static_cast<double>(ringPower_[ringIndex_]) * ringSeconds_[ringIndex_];
        timeSum_ -= ringSeconds_[ringIndex_];
    } else {
        ++ringCount_;
    }
    ringPower_[ringIndex_] = power;
    ringSeconds_[ringIndex_] = static_cast<float>(seconds);
    powerSum_ += static_cast<double>(power) * seconds;
    timeSum_ += seconds;
    ringIndex_ = (ringIndex_ + 1) % kRing;
    if (timeSum_ < 0.0) {
        timeSum_ = 0.0;
        mpxPowerDbr = mpxPowerSeconds = 0.0f;
    } else if (timeSum_ >= 5.0 && powerSum_ > 0.0) {
        mpxPowerDbr = static_cast<float>(10 * std::log10(powerSum_ / timeSum_ / kReferencePower));
        mpxPowerSeconds = static_cast<float>(std::min(timeSum_, 60.0));
    } else {
        mpxPowerDbr = mpxPowerSeconds = 0.0f;
    }
}

}  // namespace sdrdsp_fm
