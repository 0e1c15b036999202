/*
 * Adaptive complex filter that steers its output power towards a slow average of the input power.
 * For each sample, process stores the input, computes the output from the current taps, then
 * corrects the taps from the power error. Taps, history and reference carry over between calls, so
 * a stream can be split into blocks of any size.
 */
#include "sdrdsp/fm/CmaEqualiser.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_fm {

void CmaEqualiser::init(int length) {
    // Setting the lowest bit makes an even length odd, so 8 becomes 9 and tap 4 is the exact
    // centre.
    length_ = std::max(length | 1, 3);
    tapRe_.assign(static_cast<std::size_t>(length_), 0.0f);
    tapIm_.assign(static_cast<std::size_t>(length_), 0.0f);
    unitTaps();
    histRe_.assign(2 * static_cast<std::size_t>(length_), 0.0f);
    histIm_.assign(2 * static_cast<std::size_t>(length_), 0.0f);
    position_ = 0;
    powerReference_ = 0.0f;
    primed_ = false;
}

void CmaEqualiser::unitTaps() {
    std::fill(tapRe_.begin(), tapRe_.end(), 0.0f);
    std::fill(tapIm_.begin(), tapIm_.end(), 0.0f);
    tapRe_[static_cast<std::size_t>(length_ / 2)] = 1.0f;
}

void CmaEqualiser::process(float* i, float* q, std::size_t n, float step) {
    if (n == 0 || tapRe_.empty()) {
        return;
    }
    const int len = length_;
    float* wr = tapRe_.data();
    float* wi = tapIm_.data();
    for (std::size_t k = 0; k < n; ++k) {
        // Moving backwards with a second copy len places higher makes hr[m] the sample m steps
        // back, without wrapping in the inner loops.
        position_ = position_ == 0 ? len - 1 : position_ - 1;
        const float xr = i[k];
        const float xi = q[k];
        histRe_[static_cast<std::size_t>(position_)] = xr;
        histRe_[static_cast<std::size_t>(position_ + len)] = xr;
        histIm_[static_cast<std::size_t>(position_)] = xi;
        histIm_[static_cast<std::size_t>(position_ + len)] = xi;
        const float* hr = histRe_.data() + position_;
        const float* hi = histIm_.data() + position_;
        float yr = 0.0f;
        float yi = 0.0f;
        for (int m = 0; m < len; ++m) {
            yr += wr[m] * hr[m] - wi[m] * hi[m];
            yi += wr[m] * hi[m] + wi[m] * hr[m];
        }
        const float p = xr * xr + xi * xi;
        // Even a zero tap times a non-finite sample gives NaN, so this branch repeats until the
        // bad sample has left the history. Meanwhile the input stays in place as the output.
        if (!std::isfinite(yr) || !std::isfinite(yi)) {
            unitTaps();
            powerReference_ = p;
            continue;
        }
        const float previous = primed_ ? powerReference_ : p;
        primed_ = true;
        powerReference_ = previous + (p - previous) * 1e-4f;
        const float qy = yr * yr + yi * yi;
        // The larger power limits the step on strong outputs: output power 4 against reference 1
        // gives e = 3·step/16. The tiny constant prevents 0/0 on silence.
        const float big = std::max(qy, powerReference_);
        const float e = (qy - powerReference_) * step / (big * big + 1e-20f);
        const float er = e * yr;
        const float ei = e * yi;
        for (int m = 0; m < len; ++m) {
            wr[m] -= er * hr[m] + ei * hi[m];
            wi[m] -= ei * hr[m] - er * hi[m];
        }
        i[k] = yr;
        q[k] = yi;
    }
}

// Root of the summed squared distances from the unit centre tap; 0 right after init.
float CmaEqualiser::deviation() const {
    float sum = 0.0f;
    for (int m = 0; m < length_; ++m) {
        const float re = tapRe_[static_cast<std::size_t>(m)] - (m == length_ / 2 ? 1.0f : 0.0f);
        const float im = tapIm_[static_cast<std::size_t>(m)];
        sum += re * re + im * im;
    }
    return std::sqrt(sum);
}

}  // namespace sdrdsp_fm
