/*
 * Holds unconsumed complex samples in a history and slides a window of taps_ samples over it in
 * steps of decimation_, adding the two samples that mirror each other before multiplying by their
 * shared tap. A successful configure must come before process yields output. fill_ and position_
 * carry a partial window from one call to the next, so block boundaries do not affect the result.
 */
#include "sdrdsp/chan/FoldedDecimator.h"

#include <algorithm>
#include <cstring>

namespace sdrdsp_chan {

bool FoldedDecimator::configure(int decimation, const std::vector<float>& taps) {
    if (decimation < 1 || taps.empty() || taps.size() % 2 == 0) {
        return false;
    }
    decimation_ = decimation;
    taps_ = static_cast<std::int32_t>(taps.size());
    const std::int32_t centre = (taps_ - 1) / 2;
    foldedCount_ = centre + 1;
    folded_.assign(taps.begin(), taps.begin() + centre + 1);
    // The centre sample is its own mirror, so its tap is stored halved and process doubles it
    // again: taps {1, 2, 1} fold to {1, 1}.
    folded_[static_cast<std::size_t>(centre)] = taps[static_cast<std::size_t>(centre)] / 2.0f;
    reset();
    return true;
}

void FoldedDecimator::reset() {
    history_.assign(static_cast<std::size_t>(taps_ + 4) * 2, 0.0f);
    fill_ = 0;
    position_ = 0;
}

int FoldedDecimator::process(const float* in, int count, float* out) {
    if (count <= 0 || taps_ == 0) {
        return 0;
    }
    const std::size_t needed = static_cast<std::size_t>(fill_ + count) * 2;
    if (history_.size() < needed) {
        history_.resize(needed);
    }
    std::memcpy(history_.data() + 2 * static_cast<std::size_t>(fill_), in, static_cast<std::size_t>(count) * 2 * sizeof(float));
    fill_ += count;

    const std::int32_t centre = (taps_ - 1) / 2;
    int written = 0;
    // With 3 taps, a decimation of 2 and 6 samples held, windows start at 0 and 2; position_ ends
    // at 4 and 2 samples stay. The caller must give out room for each complete window.
    while (position_ + taps_ <= fill_) {
        const float* x = history_.data() + 2 * static_cast<std::size_t>(position_);
        float re = 0.0f;
        float im = 0.0f;
        for (std::int32_t k = 0; k < centre; ++k) {
            const std::int32_t mirror = taps_ - 1 - k;
            re += folded_[static_cast<std::size_t>(k)] * (x[2 * k] + x[2 * mirror]);
            im += folded_[static_cast<std::size_t>(k)] * (x[2 * k + 1] + x[2 * mirror + 1]);
        }
        const float mid = 2.0f * folded_[static_cast<std::size_t>(centre)];
        re += mid * x[2 * centre];
        im += mid * x[2 * centre + 1];
        out[2 * written] = re;
        out[2 * written + 1] = im;
        ++written;
        position_ += decimation_;
    }
    // With a decimation above the tap count the next window can start beyond
    // the samples held: drop them all and keep the rest of the skip pending.
    const std::int32_t dropped = std::min(position_, fill_);
    // The kept tail can overlap its new place at the front, hence memmove.
    std::memmove(history_.data(), history_.data() + 2 * static_cast<std::size_t>(dropped),
                 static_cast<std::size_t>(fill_ - dropped) * 2 * sizeof(float));
    fill_ -= dropped;
    position_ -= dropped;
    return written;
}

}  // namespace sdrdsp_chan
