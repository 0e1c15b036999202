#include "sdrdsp/rx/SpectrumEngine.h"

#include "sdrdsp/rx/DisplayShift.h"
#include "sdrdsp/rx/FrameKernels.h"

#include <numbers>

namespace sdrdsp_rx {

void SpectrumEngine::rebuild(int n) {
    size_ = n;
    fft_.plan(n);
    // Made at the first frame transformed here: see makeWindow().
    window_ = std::vector<float>{};
    // Made when first stored into: see ring().
    ring_ = SimdComplexVector{};
    releaseGrid();
    ledGrid_.reset();
    ringSpent_ = false;
    writeIndex_ = 0;
    counted_ = 0.0;
    power_.assign(keepPower ? static_cast<std::size_t>(n) : 0, 0.0f);
    for (std::vector<float>& average : averages_) {
        average.assign(static_cast<std::size_t>(n), 0.0f);
    }
    current_ = 0;
    averageValid_ = false;
    skippedAhead_ = false;
    ringRecord_.clear();
    ++generation_;
}

void SpectrumEngine::computeFrame(double period) {
    float* shareFill = nullptr;
    if (share_ != nullptr && shareFrame(period, &shareFill)) {
        releaseGrid();
        return;
    }
    // A follower whose leader's powers are not there makes them of what it
    // followed.
    goAlone();
    const std::size_t n = static_cast<std::size_t>(size_);
    const std::size_t start = static_cast<std::size_t>(writeIndex_ % n);
    const std::size_t tail = n - start;
    makeWindow();
    std::complex<float>* data = nullptr;
    if (period >= static_cast<double>(n)) {
        // The ring from the write index holds the frame's oldest samples:
        // each sample takes the window's value for its place in the frame.
        std::complex<float>* ring = this->ring();
        applyWindow(ring + start, window_.data(), ring + start, tail);
        applyWindow(ring, window_.data() + tail, ring, n - tail);
        data = ring;
        ringSpent_ = true;
    } else {
        // Oldest sample first: the ring from the write index, then its start.
        data = fft_.input();
        const std::complex<float>* ring = this->ring();
        applyWindow(ring + start, window_.data(), data, tail);
        applyWindow(ring, window_.data() + tail, data + tail, n - tail);
    }
    const float scale = static_cast<float>(1.0 / (windowSum_ * windowSum_));
    const float weight = averageValid_ ? alpha : 1.0f;
    if (keepPower) {
        power_.resize(n);
    } else {
        power_.clear();
    }
    fft_.foldPowersOn(data, scale, weight, average().data(), nextAverage(), keepPower ? power_.data() : shareFill);
    turnAverage();
    averageValid_ = true;
    ++framesComputed_;
}

// The periodic Hann window and its sum, when first needed: an engine whose
// every frame folds another's powers never needs them.
void SpectrumEngine::makeWindow() {
    if (window_.size() == static_cast<std::size_t>(size_)) {
        return;
    }
    window_.resize(static_cast<std::size_t>(size_));
    windowSum_ = 0.0;
    for (int i = 0; i < size_; ++i) {
        const float w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size_));
        window_[static_cast<std::size_t>(i)] = w;
        windowSum_ += w;
    }
}

std::complex<float>* SpectrumEngine::ring() {
    if (ring_.size() != static_cast<std::size_t>(size_)) {
        ring_.assign(static_cast<std::size_t>(size_), {0.0f, 0.0f});
    }
    return ring_.data();
}

void SpectrumEngine::goAlone() {
    if (grid_ != nullptr && !leading_) {
        // The runs followed lie in the leader's slots as they would in this
        // ring: the same first slot, one run after another.
        const std::uint64_t n = static_cast<std::uint64_t>(size_);
        std::complex<float>* own = ring();
        const GridStart& start = grid_->start;
        for (std::size_t r = 0; r < runsFollowed_; ++r) {
            const auto [position, count] = grid_->runs[r];
            const std::size_t at = static_cast<std::size_t>((start.ringStart + (position - start.position)) % n);
            const std::complex<float>* from = grid_->samples.data() + at;
            std::copy(from, from + count, own + at);
        }
    }
    releaseGrid();
}

void SpectrumEngine::releaseGrid() {
    if (leading_) {
        ledGrid_ = std::move(grid_);
    }
    grid_.reset();
    gridShare_ = nullptr;
    leading_ = false;
    runsFollowed_ = 0;
}

void SpectrumEngine::shiftAverage(long s) {
    if (s >= size_ || s <= -size_) {
        averageValid_ = false;
        return;
    }
    shiftDisplayBins(averages_[current_], s);
}

void SpectrumEngine::delayNextFrame(double inputRate) {
    const double period = fps > 0.0f ? inputRate / static_cast<double>(fps) : inputRate;
    counted_ = std::min(std::max(period, 1.0) - static_cast<double>(size_), counted_);
}

}  // namespace sdrdsp_rx
