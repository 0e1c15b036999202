#include "sdrdsp/rx/SpectrumEngine.h"

#include "sdrdsp/rx/DisplayShift.h"
#include "sdrdsp/rx/FrameKernels.h"

#include <numbers>

namespace sdrdsp_rx {

void SpectrumEngine::rebuild(int n) {
    size_ = n;
    fft_.plan(n);
    window_.resize(static_cast<std::size_t>(n));
    windowSum_ = 0.0;
    for (int i = 0; i < n; ++i) {
        const float w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
        window_[static_cast<std::size_t>(i)] = w;
        windowSum_ += w;
    }
    ring_.assign(static_cast<std::size_t>(n), {0.0f, 0.0f});
    ringSpent_ = false;
    writeIndex_ = 0;
    counted_ = 0.0;
    power_.assign(keepPower ? static_cast<std::size_t>(n) : 0, 0.0f);
    average_.assign(static_cast<std::size_t>(n), 0.0f);
    averageValid_ = false;
    skippedAhead_ = false;
    ringRecord_.clear();
    ++generation_;
}

void SpectrumEngine::computeFrame(double period) {
    float* shareFill = nullptr;
    if (share_ != nullptr && shareFrame(period, &shareFill)) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(size_);
    const std::size_t start = static_cast<std::size_t>(writeIndex_ % n);
    const std::size_t tail = n - start;
    std::complex<float>* data = nullptr;
    if (period >= static_cast<double>(n)) {
        // The ring from the write index holds the frame's oldest samples:
        // each sample takes the window's value for its place in the frame.
        std::complex<float>* ring = ring_.data();
        applyWindow(ring + start, window_.data(), ring + start, tail);
        applyWindow(ring, window_.data() + tail, ring, n - tail);
        data = ring;
        ringSpent_ = true;
    } else {
        // Oldest sample first: the ring from the write index, then its start.
        data = fft_.input();
        applyWindow(ring_.data() + start, window_.data(), data, tail);
        applyWindow(ring_.data(), window_.data() + tail, data + tail, n - tail);
    }
    const float scale = static_cast<float>(1.0 / (windowSum_ * windowSum_));
    const float weight = averageValid_ ? alpha : 1.0f;
    if (keepPower) {
        power_.resize(n);
    } else {
        power_.clear();
    }
    fft_.foldPowersOn(data, scale, weight, average_.data(), keepPower ? power_.data() : shareFill);
    averageValid_ = true;
    ++framesComputed_;
}

void SpectrumEngine::shiftAverage(long s) {
    if (s >= size_ || s <= -size_) {
        averageValid_ = false;
        return;
    }
    shiftDisplayBins(average_, s);
}

void SpectrumEngine::delayNextFrame(double inputRate) {
    const double period = fps > 0.0f ? inputRate / static_cast<double>(fps) : inputRate;
    counted_ = std::min(std::max(period, 1.0) - static_cast<double>(size_), counted_);
}

}  // namespace sdrdsp_rx
