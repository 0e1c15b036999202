/*
 * Filters a real signal and computes only the outputs that survive decimation. History and phase
 * carry over, so the block division does not affect the result.
 */
#include "sdrdsp/fm/MpxDecimator.h"

#include <algorithm>

namespace sdrdsp_fm {

void MpxDecimator::setTaps(const std::vector<float>& taps, int factor) {
    // Reversed taps let the sum run forward through samples stored oldest first.
    reversed_.assign(taps.rbegin(), taps.rend());
    factor_ = std::max(1, factor);
    reset();
}

void MpxDecimator::reset() {
    history_.assign(reversed_.empty() ? 0 : reversed_.size() - 1, 0.0f);
    phase_ = static_cast<std::size_t>(factor_ - 1);
}

std::size_t MpxDecimator::process(const float* x, std::size_t n, float* out) {
    if (reversed_.empty()) {
        return 0;
    }
    const std::size_t keep = reversed_.size() - 1;
    history_.resize(keep);
    history_.insert(history_.end(), x, x + n);
    std::size_t made = 0;
    const float* h = reversed_.data();
    const std::size_t taps = reversed_.size();
    while (phase_ < n) {
        const float* w = history_.data() + phase_;
        float acc = 0.0f;
        for (std::size_t k = 0; k < taps; ++k) {
            acc += h[k] * w[k];
        }
        out[made++] = acc;
        // Factor 4 and 10 samples: outputs at x[3] and x[7], then phase 11 becomes 1 for the next
        // block.
        phase_ += static_cast<std::size_t>(factor_);
    }
    phase_ -= n;
    history_.erase(history_.begin(), history_.end() - static_cast<long>(keep));
    return made;
}

}  // namespace sdrdsp_fm
