/*
 * Turns a sample stream into a row of decibel columns up to 100 kHz. Samples fill a frame, which
 * is windowed, transformed and reduced to column maxima; then enough input is skipped to keep the
 * requested frame rate. Sizes, window and correction come from configure, without which update
 * does nothing.
 */
#include "sdrdsp/fm/MpxSpectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_fm {

void MpxSpectrum::configure(int size, int columns, int framesPerSecond, bool smoothed) {
    constexpr double pi = std::numbers::pi;
    size_ = size;
    columns_ = columns;
    framesPerSecond_ = framesPerSecond;
    smoothed_ = smoothed;
    plan_.init(size);
    // Four-term Blackman-Harris, scaled so a sine of amplitude A shows |X| = A.
    window_.resize(static_cast<std::size_t>(size));
    double sum = 0.0;
    for (int i = 0; i < size; ++i) {
        const double a = 2 * pi * i / (size - 1);
        window_[static_cast<std::size_t>(i)] =
            static_cast<float>(0.355768 - 0.487396 * std::cos(a) + 0.144232 * std::cos(2 * a) - 0.012604 * std::cos(3 * a));
        sum += window_[static_cast<std::size_t>(i)];
    }
    for (float& w : window_) {
        w = static_cast<float>(w * 2.0 / sum);
    }
    // Undoes the droop of the phase-difference discriminator.
    correction_.resize(static_cast<std::size_t>(size / 2 + 1));
    // Set directly because sin(u) / u is 0 / 0 here. At the last bin u is π/2 and the correction
    // about 3.9 dB.
    correction_[0] = 0.0f;
    for (int j = 1; j <= size / 2; ++j) {
        const double u = pi * j / size;
        correction_[static_cast<std::size_t>(j)] = static_cast<float>(-20 * std::log10(std::max(1e-6, std::sin(u) / u)));
    }
    frame_.assign(static_cast<std::size_t>(size), 0.0f);
    buffer_.assign(static_cast<std::size_t>(size), {});
    reset();
}

void MpxSpectrum::reset() {
    output_.assign(static_cast<std::size_t>(columns_), -120.0f);
    fill_ = 0;
    skip_ = 0;
    firstFrame_ = true;
}

// At most one frame completes per call, and samples after it in the same block do not count
// towards skip_.
void MpxSpectrum::update(const float* x, std::size_t n, double rate) {
    if (size_ == 0) {
        return;
    }
    std::size_t k = std::min(skip_, n);
    skip_ -= k;
    const auto size = static_cast<std::size_t>(size_);
    while (k < n && fill_ < size) {
        frame_[fill_++] = x[k++];
    }
    if (fill_ == size) {
        transformFrame(rate);
        fill_ = 0;
    }
}

void MpxSpectrum::transformFrame(double rate) {
    const auto size = static_cast<std::size_t>(size_);
    for (std::size_t i = 0; i < size; ++i) {
        buffer_[i] = {frame_[i] * window_[i], 0.0f};
    }
    plan_.transform(buffer_.data());
    // At 192 kHz, 25 frames per second and size 4096, 7680 - 4096 = 3584 samples are skipped. If
    // the frame is longer than the interval, frames follow without a gap or overlap.
    skip_ = static_cast<std::size_t>(std::max(0.0, std::floor(rate / framesPerSecond_) - size_));
    const int half = size_ / 2;
    int bins = static_cast<int>(std::floor(100000.0 / (rate / size_)));
    if (smoothed_) {
        bins = std::min(bins, half);
        // A new rate can change the bin count; old averages would then belong to other
        // frequencies, so smoothing starts again from the next powers.
        if (power_.size() != static_cast<std::size_t>(bins + 1)) {
            power_.assign(static_cast<std::size_t>(bins + 1), 0.0f);
            firstFrame_ = true;
        }
        for (int b = 0; b <= bins; ++b) {
            const float p = std::norm(buffer_[static_cast<std::size_t>(b)]);
            float& s = power_[static_cast<std::size_t>(b)];
            s = firstFrame_ ? p : s + 0.6f * (p - s);
        }
        firstFrame_ = false;
    } else {
        bins = std::min(bins, half);
    }
    binsUsed_ = bins;
    for (int c = 0; c < columns_; ++c) {
        const int first = c * bins / columns_;
        // The maximum with first + 1 gives each column at least one bin: with 100 bins on 200
        // columns, column 5 shows bin 2 alone.
        const int last = std::min(std::max(first + 1, (c + 1) * bins / columns_) - 1, half);
        float best = -150.0f;
        for (int b = first; b <= last; ++b) {
            const float p = smoothed_ ? power_[static_cast<std::size_t>(std::min(b, bins))]
                                      : std::norm(buffer_[static_cast<std::size_t>(b)]);
            // The floor keeps the logarithm finite at zero power; best starts at -150, so no
            // column shows less.
            const float db = 10.0f * std::log10(std::max(1e-20f, p)) + correction_[static_cast<std::size_t>(b)];
            best = std::max(best, db);
        }
        output_[static_cast<std::size_t>(c)] = best;
    }
    ++generation;
}

}  // namespace sdrdsp_fm
