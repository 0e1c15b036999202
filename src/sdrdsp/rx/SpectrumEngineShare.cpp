// The spectrum engine's frames through a FrameShare.
#include "sdrdsp/rx/SpectrumEngine.h"

#include "sdrdsp/rx/FrameKernels.h"

namespace sdrdsp_rx {

void SpectrumEngine::alignRing(std::uint64_t position) {
    if (untouched()) {
        writeIndex_ = position % static_cast<std::uint64_t>(size_);
    }
}

bool SpectrumEngine::shareFrame(double period, float** fill) {
    const RingRecord record = ringRecord_;
    ringRecord_.clear();
    const std::size_t n = static_cast<std::size_t>(size_);
    // Only a frame transformed where the ring lies (a period of at least N)
    // is made of exactly the samples stored since the last one; the powers
    // kept for the noise estimate are the engine's own.
    FrameKey key;
    if (period < static_cast<double>(n) || keepPower || !record.key(n, &key)) {
        return false;
    }
    key.ringStart = static_cast<std::uint32_t>(writeIndex_ % n);
    key.pffft = fft_.usesPffft();
    const float* powers = share_->find(key);
    if (powers == nullptr) {
        *fill = share_->fill(key, n);
        return false;
    }
    foldPowerAverageFrom(powers, n, averageValid_ ? alpha : 1.0f, average().data(), nextAverage());
    turnAverage();
    // As after the frame made here: the next frame waits for N new samples.
    ringSpent_ = true;
    averageValid_ = true;
    ++framesComputed_;
    return true;
}

}  // namespace sdrdsp_rx
