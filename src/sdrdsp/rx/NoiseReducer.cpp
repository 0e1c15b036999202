/*
 * Cuts steady noise in an audio stream by scaling each frequency bin with a gain that follows how
 * far the bin stands above its own recent minimum. Samples enter one at a time; every 256th call
 * runs a whole frame, so the work comes in bursts. Each frame is windowed, transformed, scaled and
 * overlap-added, and its finished half becomes the next 256 outputs. The minima, the previous
 * clean powers and the overlap tail carry over between frames, so frames must be processed in
 * order.
 */
#include "sdrdsp/rx/NoiseReducer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

constexpr float kNoMinimum = 1e30f;
constexpr int kMinimumWindow = 16;  // frames per minimum-history slot

}  // namespace

NoiseReducer::NoiseReducer() : window_(kFrame) {
    fft_.init(kFrame);
    for (int k = 0; k < kFrame; ++k) {
        // The half-sample offset makes the window symmetric. Applied twice, it gives sin² in one
        // frame and cos² in the overlapping one, which sum to 1, so unscaled audio comes back at
        // its own level.
        window_[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(std::numbers::pi * (k + 0.5) / kFrame));
    }
    reset();
}

// The fill starts at kHop, so the first frame holds 256 zeros and then the first 256 samples. The
// strength setting survives.
void NoiseReducer::reset() {
    work_.assign(kFrame, {0.0f, 0.0f});
    input_.assign(kFrame, 0.0f);
    fill_ = kHop;
    accumulator_.assign(kFrame, 0.0f);
    output_.assign(kHop, 0.0f);
    nextOutput_.assign(kHop, 0.0f);
    readIndex_ = 0;
    smoothed_.assign(kBins, 0.0f);
    noise_.assign(kBins, 0.0f);
    clean_.assign(kBins, 0.0f);
    power_.assign(kBins, 0.0f);
    minimum_.assign(kBins, kNoMinimum);
    minimumHistory_.assign(static_cast<std::size_t>(kHistory * kBins), kNoMinimum);
    framesProcessed_ = 0;
    windowFrames_ = 0;
    historySlot_ = 0;
}

void NoiseReducer::setStrength(float strength) {
    // Strength 0 gives floor 1, which outweighs the Wiener term and holds the gain at 1; strength
    // 1 gives about 0.032 with an offset of 2.5.
    floor_ = static_cast<float>(std::pow(10.0, -1.5 * strength));
    beta_ = 1.0f + 1.5f * strength;
}

float NoiseReducer::process(float x) {
    input_[static_cast<std::size_t>(fill_++)] = x;
    if (fill_ == kFrame) {
        // Fill and read index wrap on the same call, so nextOutput_ is written just before the
        // swap below needs it.
        processFrame();
        std::copy(input_.begin() + kHop, input_.end(), input_.begin());
        fill_ = kHop;
    }
    const float y = output_[static_cast<std::size_t>(readIndex_++)];
    if (readIndex_ == kHop) {
        readIndex_ = 0;
        output_.swap(nextOutput_);
    }
    return y;
}

void NoiseReducer::processFrame() {
    for (int k = 0; k < kFrame; ++k) {
        work_[static_cast<std::size_t>(k)] = {input_[static_cast<std::size_t>(k)] * window_[static_cast<std::size_t>(k)], 0.0f};
    }
    fft_.transform(work_.data());

    const bool first = framesProcessed_ == 0;
    std::vector<float>& power = power_;
    for (int k = 0; k < kBins; ++k) {
        const std::size_t b = static_cast<std::size_t>(k);
        power[b] = std::norm(work_[b]);
        smoothed_[b] = first ? power[b] : 0.3f * power[b] + 0.7f * smoothed_[b];
        minimum_[b] = std::min(minimum_[b], smoothed_[b]);
    }
    if (++windowFrames_ == kMinimumWindow) {
        windowFrames_ = 0;
        // Stored before the refill with 1e30, so the search below still finds these minima.
        std::copy(minimum_.begin(), minimum_.end(),
                  minimumHistory_.begin() + static_cast<long>(historySlot_) * kBins);
        historySlot_ = (historySlot_ + 1) % kHistory;
        std::fill(minimum_.begin(), minimum_.end(), kNoMinimum);
    }
    for (int k = 0; k < kBins; ++k) {
        float m = minimum_[static_cast<std::size_t>(k)];
        for (int h = 0; h < kHistory; ++h) {
            m = std::min(m, minimumHistory_[static_cast<std::size_t>(h * kBins + k)]);
        }
        noise_[static_cast<std::size_t>(k)] = 2.0f * m;
    }
    // The floor needs about 16 frames to form; until then the audio passes.
    if (framesProcessed_ >= kMinimumWindow) {
        for (int k = 0; k < kBins; ++k) {
            const std::size_t b = static_cast<std::size_t>(k);
            const float n = std::max(noise_[b], 1e-20f);
            // With noise 1, power 11, no earlier clean power and offset 1.75, xi is 0.4 and the
            // gain 0.19; an equal next frame reaches about 0.30.
            const float xi = 0.96f * clean_[b] / n + 0.04f * std::max(power[b] / n - 1.0f, 0.0f);
            const float g = std::max(xi / (beta_ + xi), floor_);
            clean_[b] = power[b] * g * g;
            work_[b] *= g;
        }
    } else {
        std::copy(power.begin(), power.end(), clean_.begin());
    }
    // Bins 257 to 511 were not scaled above; mirroring 255 to 1 restores the symmetry of a real
    // signal.
    for (int k = 1; k < kHop; ++k) {
        work_[static_cast<std::size_t>(kFrame - k)] = std::conj(work_[static_cast<std::size_t>(k)]);
    }
    // Inverse as conjugate, forward; only the real part is used.
    for (std::complex<float>& x : work_) {
        x = std::conj(x);
    }
    fft_.transform(work_.data());
    for (int k = 0; k < kFrame; ++k) {
        accumulator_[static_cast<std::size_t>(k)] +=
            work_[static_cast<std::size_t>(k)].real() / kFrame * window_[static_cast<std::size_t>(k)];
    }
    std::copy(accumulator_.begin(), accumulator_.begin() + kHop, nextOutput_.begin());
    std::copy(accumulator_.begin() + kHop, accumulator_.end(), accumulator_.begin());
    std::fill(accumulator_.begin() + kHop, accumulator_.end(), 0.0f);
    ++framesProcessed_;
}

}  // namespace sdrdsp_rx
