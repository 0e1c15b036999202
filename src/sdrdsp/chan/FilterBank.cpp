/*
 * Sets up a shared forward transform, finds where its bins lie in memory and designs low-pass
 * prototypes for output rates that halve from level to level. configure chooses N, builds the
 * transform and then the levels, and sets configured_ only when all of that worked. While
 * streaming, samples are collected behind the overlap and replaced by their spectrum in the same
 * memory. transformed_ records which of the two the block holds, and so where shiftOverlap must
 * fetch the next overlap.
 */
#include "sdrdsp/chan/FilterBank.h"

#include "sdrdsp/chan/FilterBankSize.h"
#include "sdrdsp/chan/KaiserLowpass.h"
#include "sdrdsp/chan/Smooth235.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace sdrdsp_chan {
namespace {

// Level 0's prototype half length in output samples: 32 for slots of 128
// bins and more; below that it must still fit the quarter block each block
// discards.
int levelZeroHalfLength(std::int64_t slotBins) {
    if (slotBins >= 128) {
        return 32;
    }
    // Rounded down to even: 100 bins give 25, then 24. Fewer than 8 bins give 0, which buildLevels
    // refuses.
    return static_cast<int>(slotBins / 4) & ~1;
}

// The remainder test keeps each level's bin count a multiple of 4. A slot of 1024 bins allows
// levels 1 to 3 (512, 256, 128); level 4 would have 64.
bool levelFits(std::int64_t slotBins, int level) {
    const std::int64_t bins = slotBins >> level;
    return level < FilterBank::kMaxLevels && slotBins % (4LL << level) == 0 && bins >= 128 && isSmooth235(bins);
}

}  // namespace

FilterBank::FilterBank(FilterBank&& other) noexcept {
    *this = std::move(other);
}

FilterBank& FilterBank::operator=(FilterBank&& other) noexcept {
    // Moving a bank onto itself would otherwise reset its own fields.
    if (this != &other) {
        inRate_ = std::exchange(other.inRate_, 0.0);
        fftSize_ = std::exchange(other.fftSize_, 0);
        fill_ = std::exchange(other.fill_, 0);
        blockIndex_ = std::exchange(other.blockIndex_, 0);
        transform_ = std::move(other.transform_);
        overlap_ = std::move(other.overlap_);
        transformed_ = std::exchange(other.transformed_, false);
        binPositions_ = std::move(other.binPositions_);
        decimatedPrototypes_ = std::move(other.decimatedPrototypes_);
        prototypes_ = std::move(other.prototypes_);
        bankRate_ = std::exchange(other.bankRate_, 0.0);
        slotRate_ = std::exchange(other.slotRate_, 0.0);
        decimation_ = std::exchange(other.decimation_, 0);
        configured_ = std::exchange(other.configured_, false);
        // The standard leaves moved-from vectors in an unspecified state, so they are emptied
        // explicitly; levelCount() then reads 0.
        other.binPositions_.clear();
        other.decimatedPrototypes_.clear();
        other.prototypes_.clear();
    }
    return *this;
}

bool FilterBank::configure(std::int64_t decimation, int binsPerSlot, double inputRateHz) {
    configured_ = false;
    slotRate_ = 0.0;
    // Stored before the checks because buildLevels derives the slot rate from them; slotRate_
    // itself is set only on success.
    decimation_ = decimation;
    bankRate_ = inputRateHz;
    if (!(inputRateHz > 0.0) || decimation <= 0 || binsPerSlot < 8) {
        return false;
    }
    const double slotRate = inputRateHz / static_cast<double>(decimation);
    const int n = chooseFilterBankFftSize(inputRateHz, slotRate, slotRate / binsPerSlot);
    if (n == 0 || !setupFft(n, inputRateHz)) {
        return false;
    }
    // The bins one slot rate spans: N = 4096 with decimation 32 gives 128.
    const std::int64_t slotBins = std::lround(n * slotRate / inputRateHz);
    if (!buildLevels(slotBins)) {
        return false;
    }
    configured_ = true;
    slotRate_ = slotRate;
    return true;
}

bool FilterBank::buildLevels(std::int64_t slotBins) {
    const int g = levelZeroHalfLength(slotBins);
    if (g < 2) {
        return false;
    }
    prototypes_.clear();
    decimatedPrototypes_.clear();
    const double slotRate = bankRate_ / static_cast<double>(decimation_);
    // Level 0 is built without asking levelFits; each further level must pass it, and the first
    // that fails ends the list.
    for (int level = 0;; ++level) {
        const double t = slotRate / static_cast<double>(1LL << level);
        const int taps = level == 0 ? 2 * g + 1 : 65;
        // The attenuation follows from the length: a half length of 32 gives 99.85 dB, one of 2
        // only 13.69 dB.
        const double attenuationDb = level == 0 ? std::min(2.872 * g + 7.95, 100.0) : 2.872 * 32 + 7.95;
        prototypes_.push_back(designKaiserLowpass(taps, 2.0 * t, 0.4 * t, 0.6 * t, attenuationDb));
        std::vector<float> even;
        // The prototype runs at twice the level's output rate, so every second tap gives the
        // version at the output rate. The half length is even, which keeps the centre tap among
        // them.
        for (std::size_t j = 0; j < prototypes_.back().size(); j += 2) {
            even.push_back(prototypes_.back()[j]);
        }
        decimatedPrototypes_.push_back(std::move(even));
        if (!levelFits(slotBins, level + 1)) {
            break;
        }
    }
    return true;
}

bool FilterBank::setupFft(int n, double rateHz) {
    // Releasing first leaves fftSize_ at 0 if anything below fails, and the streaming methods then
    // do nothing.
    releaseFft();
    if (!pffftSupports(n) || n % 4 != 0 || !(rateHz > 0.0)) {
        return false;
    }
    // In place: the transform's buffers are the block and its work area
    // (two of n complex floats instead of three), which a bank of 51,200
    // points keeps within a core's 1 MiB cache; the block's last quarter,
    // the next overlap, is kept aside before the transform overwrites it.
    if (!transform_.create(n, true)) {
        return false;
    }
    overlap_.assign(static_cast<std::size_t>(n / 4) * 2, 0.0f);
    fftSize_ = n;
    inRate_ = rateHz;
    // learnOrder uses the transform's own buffer as scratch space, which is also the input block,
    // so clearInput has to come after it.
    learnOrder();
    clearInput();
    return true;
}

// PFFFT's internal order is a fixed permutation of the canonical real and
// imaginary parts: tag each canonical part with a distinct value, move it to
// internal order and read back where every tag landed. All tags up to the
// largest size are exact in float.
void FilterBank::learnOrder() {
    const int n = fftSize_;
    std::vector<float> tagged(static_cast<std::size_t>(n) * 2);
    float* internal = transform_.out();
    for (int k = 0; k < n; ++k) {
        // Tags start at 1 because bin 0 needs a value whose sign tells real from imaginary. Bin 5
        // is tagged 6 and -6; finding -6 at position 9 sets its imag to 9.
        tagged[2 * static_cast<std::size_t>(k)] = static_cast<float>(k + 1);
        tagged[2 * static_cast<std::size_t>(k) + 1] = -static_cast<float>(k + 1);
    }
    transform_.toInternalOrder(tagged.data(), internal);
    binPositions_.assign(static_cast<std::size_t>(n), BinPosition{});
    for (int p = 0; p < 2 * n; ++p) {
        const float v = internal[p];
        const long k = std::lroundf(std::fabs(v)) - 1;
        if (k < 0 || k >= n) {
            continue;
        }
        if (v > 0.0f) {
            binPositions_[static_cast<std::size_t>(k)].real = p;
        } else {
            binPositions_[static_cast<std::size_t>(k)].imag = p;
        }
    }
}

void FilterBank::clearInput() {
    if (fftSize_ == 0) {
        return;
    }
    std::memset(transform_.in(), 0, static_cast<std::size_t>(fftSize_) * 2 * sizeof(float));
    fill_ = 0;
    blockIndex_ = 0;
    transformed_ = false;
}

// Does not check that the block is full; the caller tests blockFull() first.
void FilterBank::forward() {
    if (fftSize_ > 0) {
        const int overlap = fftSize_ / 4;
        std::memcpy(overlap_.data(), transform_.in() + 2 * (fftSize_ - overlap),
                    static_cast<std::size_t>(overlap) * 2 * sizeof(float));
        transform_.forwardInternal();
        transformed_ = true;
    }
}

// Leaves blockIndex_ alone, since nextBlock() counts separately.
void FilterBank::shiftOverlap() {
    if (fftSize_ == 0) {
        return;
    }
    const int overlap = fftSize_ / 4;
    float* in = transform_.in();
    const std::size_t bytes = static_cast<std::size_t>(overlap) * 2 * sizeof(float);
    if (transformed_) {
        std::memcpy(in, overlap_.data(), bytes);
    } else {
        // A block that was never transformed still holds its samples, so a caller can skip
        // forward() and keep the stream continuous.
        std::memmove(in, in + 2 * (fftSize_ - overlap), bytes);
    }
    transformed_ = false;
    fill_ = 0;
}

// May take fewer than offered, so the caller repeats with the rest after closing the block. With N
// = 16 and 10 new samples present, an offer of 5 takes 2 and writes them from float 28; a full
// block takes 0.
int FilterBank::append(const float* iq, int count) {
    if (fftSize_ == 0 || count <= 0) {
        return 0;
    }
    const int taken = std::min(count, hop() - fill_);
    float* dst = transform_.in() + 2 * (fftSize_ / 4 + fill_);
    std::memcpy(dst, iq, static_cast<std::size_t>(taken) * 2 * sizeof(float));
    fill_ += taken;
    return taken;
}

void FilterBank::reset() {
    configured_ = false;
    prototypes_.clear();
    decimatedPrototypes_.clear();
    decimation_ = 0;
    bankRate_ = 0.0;
    slotRate_ = 0.0;
}

void FilterBank::releaseFft() {
    transform_.release();
    overlap_.clear();
    // clear() alone would keep the memory allocated.
    overlap_.shrink_to_fit();
    transformed_ = false;
    fftSize_ = 0;
}

}  // namespace sdrdsp_chan
