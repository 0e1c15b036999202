/*
 * Low-passes the multiplex, difference and quadrature inputs with one shared set of taps and forms
 * the two channels as mid + d and mid - d. Their magnitudes go into histograms; each full window
 * is reduced to one level per channel, and the largest level kept is corrected for noise and
 * published. The noise estimate comes from the part of the quadrature signal that does not follow
 * the difference signal. measure drives all of this and sets up the taps and state itself on the
 * first call after a reset.
 */
#include "sdrdsp/fm/ChannelPeakMeter.h"

#include "sdrdsp/blocks/KaiserDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sdrdsp_fm {
namespace {

float dot(const float* a, const float* b) {
    float acc = 0.0f;
    for (int k = 0; k < ChannelPeakMeter::kTaps; ++k) {
        acc += a[k] * b[k];
    }
    return acc;
}

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

void ChannelPeakMeter::initialise() {
    initialised_ = 1;
    // Kaiser-windowed sinc, 16,750 Hz at 192 kHz.
    double sum = 0.0;
    const double i0 = sdrdsp_blocks::besselI0(5.653);
    for (int i = 0; i < kTaps; ++i) {
        const int g = i - 100;
        // The centre tap is the limit of the sinc, 2 * 16750 / 192000, because the formula would
        // divide 0 by 0 there.
        const double s = g == 0 ? 0.17447916666666666 : std::sin(0.5481424682044691 * g) / (std::numbers::pi * g);
        const double w = sdrdsp_blocks::kaiserWindow(2.0 * i / 200.0 - 1.0, 5.653, i0);
        taps_[i] = static_cast<float>(s * w);
        sum += taps_[i];
    }
    // Dividing by the sum gives a gain of 1 at 0 Hz, so filtered values keep the input's scale.
    for (float& t : taps_) {
        t = static_cast<float>(t / sum);
    }
    // Discriminator noise in the mono band against that in the demodulated
    // difference band.
    double mono = 0.0, side = 0.0;
    // Noise power after a discriminator grows with f². The difference band collects it from both
    // sides of 38 kHz: at f = 15 kHz the terms are 2.25e8 against 3.338e9, a ratio of about 0.067.
    for (int j = 1; j <= 2047; ++j) {
        const double f = j * 96000.0 / 2048;
        std::complex<double> h = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            h += static_cast<double>(taps_[k]) * std::polar(1.0, -2 * std::numbers::pi * f / 192000.0 * k);
        }
        const double p = std::norm(h);
        mono += f * f * p;
        side += ((38000.0 + f) * (38000.0 + f) + (38000.0 - f) * (38000.0 - f)) * p;
    }
    noiseRatio = side > 0.0 ? mono / side : 0.0;
    std::fill(std::begin(ringM_), std::end(ringM_), 0.0f);
    std::fill(std::begin(ringS_), std::end(ringS_), 0.0f);
    std::fill(std::begin(ringQ_), std::end(ringQ_), 0.0f);
    std::fill(std::begin(left_), std::end(left_), 0u);
    std::fill(std::begin(right_), std::end(right_), 0u);
    write_ = computePhase_ = noiseCounter_ = windowCount_ = 0;
    ringIndex_ = ringCount_ = 0;
    sumDD_ = sumQQ_ = sumQD_ = 0.0;
    noiseCount_ = 0;
    // A negative variance means no estimate yet, so the first window sets it outright instead of
    // being averaged in.
    variance_ = -1.0;
    leftPeakKhz = rightPeakKhz = -1.0f;
}

// Taps, filter history and the smoothed noise variance survive, unlike after reset. Four more
// windows must close before peaks appear again.
void ChannelPeakMeter::unlock() {
    windowCount_ = 0;
    ringCount_ = 0;
    leftPeakKhz = rightPeakKhz = -1.0f;
}

void ChannelPeakMeter::measure(const float* mpx, const float* difference, const float* quadrature, std::size_t n,
                               bool skip) {
    if (!initialised_) {
        initialise();
    }
    for (std::size_t k = 0; k < n; ++k) {
        const float m = finiteOrZero(mpx[k]);
        const float s = finiteOrZero(difference[k]);
        const float q = finiteOrZero(quadrature[k]);
        // Each sample is stored twice, so after write_ advances, the 201 samples from write_ on
        // are contiguous, oldest first. The taps are symmetric, so dot needs no reversal.
        ringM_[write_] = ringM_[write_ + kTaps] = m;
        ringS_[write_] = ringS_[write_ + kTaps] = s;
        ringQ_[write_] = ringQ_[write_ + kTaps] = q;
        write_ = (write_ + 1) % kTaps;
        computePhase_ ^= 1;
        // Filters run on every second sample only. Skipped samples still enter the rings, so the
        // history has no gap when measuring resumes.
        if (computePhase_ == 0 || skip) {
            continue;
        }
        const float mid = dot(taps_, ringM_ + write_);
        const float d = dot(taps_, ringS_ + write_);
        // Quadrature is filtered on every fourth evaluation. The three sums are updated together
        // so that they cover the same instants.
        if (++noiseCounter_ == 4) {
            noiseCounter_ = 0;
            const float hq = dot(taps_, ringQ_ + write_);
            ++noiseCount_;
            sumDD_ += static_cast<double>(d) * d;
            sumQQ_ += static_cast<double>(hq) * hq;
            sumQD_ += static_cast<double>(hq) * d;
        }
        // Bins are 0.5 kHz wide with 1.0 standing for 75 kHz: 0.5 is 37.5 kHz and lands in bin 75.
        // Larger values pile up in bin 299.
        const auto bin = [](float v) {
            return static_cast<int>(std::max(0.0f, std::min(299.0f, std::floor(2.0f * 75.0f * std::fabs(v)))));
        };
        left_[bin(mid + d)] += 1;
        right_[bin(mid - d)] += 1;
        if (++windowCount_ >= kWindow) {
            closeWindow();
        }
    }
}

// Walks down from the top bin until 24 samples (0.5 % of 4800) have been counted and returns the
// centre of that bin, so bin 150 gives 75.25 kHz. Clears the histogram for the next window.
float ChannelPeakMeter::level995(std::uint32_t* histogram) {
    const std::uint32_t k = static_cast<std::uint32_t>(std::max(1L, std::lround(kWindow * 0.005)));
    std::uint32_t count = histogram[kBins - 1];
    float level = 149.75f;
    int b = kBins - 1;
    while (count < k) {
        if (b <= 1) {
            level = 0.25f;
            break;
        }
        --b;
        count += histogram[b];
        level = (static_cast<float>(b) + 0.5f) * 0.5f;
    }
    std::fill(histogram, histogram + kBins, 0u);
    return level;
}

void ChannelPeakMeter::closeWindow() {
    leftRing_[ringIndex_] = level995(left_);
    rightRing_[ringIndex_] = level995(right_);
    ringIndex_ = (ringIndex_ + 1) % kRing;
    ringCount_ = std::min(ringCount_ + 1, kRing);
    windowCount_ = 0;
    if (noiseCount_ > 0) {
        double v = sumQQ_;
        if (sumDD_ > 0.0) {
            // Removes what a least-squares fit of the difference signal explains. With sums QQ =
            // 10, QD = 20 and DD = 100, 10 - 4 = 6 remains as noise.
            v -= sumQD_ * sumQD_ / sumDD_;
        }
        v /= noiseCount_;
        if (!(v > 0.0)) {
            v = 0.0;
        }
        variance_ = variance_ < 0.0 ? v : variance_ + 0.05 * (v - variance_);
        sumDD_ = sumQQ_ = sumQD_ = 0.0;
        noiseCount_ = 0;
    }
    if (ringCount_ <= 3) {
        return;
    }
    float* published[2] = {&leftPeakKhz, &rightPeakKhz};
    const float* rings[2] = {leftRing_, rightRing_};
    for (int side = 0; side < 2; ++side) {
        double o = *std::max_element(rings[side], rings[side] + ringCount_);
        if (variance_ >= 0.0) {
            // The mid signal's noise is added as noiseRatio times the difference noise, and the
            // root is scaled to kHz.
            const double p = 75.0 * std::sqrt((1.0 + noiseRatio) * variance_);
            channelNoiseKhz = static_cast<float>(p);
            // Takes the larger root of x² + q·x + p·(25.637p - 9.4o) = 0 as the corrected level.
            // With p = 0 the level is unchanged; p = 1 and o = 50 give about 48.8. No real root,
            // or one of 0.5 or less, publishes -1.
            const double q = 10.3551 * p - o;
            const double r = q * q - 4 * p * (25.637 * p - 9.4 * o);
            if (r >= 0.0) {
                const double x = (std::sqrt(r) - q) / 2;
                o = x > 0.5 ? x : -1.0;
            } else {
                o = -1.0;
            }
        }
        *published[side] = static_cast<float>(o);
    }
}

}  // namespace sdrdsp_fm
