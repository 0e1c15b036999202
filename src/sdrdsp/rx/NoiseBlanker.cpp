/*
 * Blanks short impulses in an I/Q stream in place. Each sample's power is compared with a running
 * average while the output comes from a delay line, so zeroing can begin ahead of the impulse. The
 * state carries over between calls, so a stream may be cut into blocks anywhere.
 */
#include "sdrdsp/rx/NoiseBlanker.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_rx {

void NoiseBlanker::configure(std::uint64_t delay, std::uint64_t extension, std::uint64_t longestBurst,
                             float averaging) {
    // At least 1, because process takes its index modulo the delay.
    delay_ = std::max<std::uint64_t>(delay, 1);
    extension_ = std::max<std::uint64_t>(extension, 1);
    longestBurst_ = std::max<std::uint64_t>(longestBurst, 1);
    averaging_ = averaging;
    clear();
}

void NoiseBlanker::clear() {
    delayI_.assign(static_cast<std::size_t>(delay_), 0.0f);
    delayQ_.assign(static_cast<std::size_t>(delay_), 0.0f);
    index_ = 0;
    blanking_ = 0;
    warmup_ = 0;
    run_ = 0;
    average_ = 0.0f;
}

std::uint64_t NoiseBlanker::process(float* i, float* q, std::size_t count) {
    // An averaging of 0.01 gives 200 samples of plain mean, during which no impulse is detected.
    const std::uint64_t warmupLength = static_cast<std::uint64_t>(std::floor(2.0 / averaging_));
    std::uint64_t blanked = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const float p = i[k] * i[k] + q[k] * q[k];
        if (warmup_ < warmupLength) {
            ++warmup_;
            average_ += (p - average_) / static_cast<float>(warmup_);
        } else if (p > thresholdRatio_ * average_) {
            ++run_;
            if (run_ > longestBurst_) {
                // Too long for an impulse: a new signal level.
                average_ = p;
                run_ = 0;
                blanking_ = 0;
            } else {
                // With delay 4 and extension 2, six outputs are zeroed: the four samples before
                // the loud one, itself and one after.
                blanking_ = delay_ + extension_;
            }
        } else {
            run_ = 0;
            average_ += (p - average_) * averaging_;
        }
        const std::size_t at = static_cast<std::size_t>(index_);
        const float outI = delayI_[at];
        const float outQ = delayQ_[at];
        delayI_[at] = i[k];
        delayQ_[at] = q[k];
        index_ = (index_ + 1) % delay_;
        if (blanking_ > 0) {
            --blanking_;
            ++blanked;
            i[k] = 0.0f;
            q[k] = 0.0f;
        } else {
            i[k] = outI;
            q[k] = outQ;
        }
    }
    return blanked;
}

}  // namespace sdrdsp_rx
