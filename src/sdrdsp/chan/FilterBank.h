// FFT filter bank: one forward transform per overlapping input block, shared
// by every narrow channel cut out of it (see BankChannel).
//
// The owner collects N complex samples per block, of which the first N/4
// repeat the end of the previous block (overlap-save), and runs the cycle:
// append until blockFull(), forward(), process every channel, nextBlock(),
// shiftOverlap(). The spectrum lasts until shiftOverlap(), whose next
// samples overwrite it. The spectrum stays in PFFFT's internal order; channels find
// their bins through binPositions(), learned once per set-up.
#pragma once

#include "sdrdsp/chan/PffftPlan.h"

#include <cstdint>
#include <vector>

namespace sdrdsp_chan {

// Where the real and imaginary parts of one canonical bin sit, as float
// positions in the spectrum.
struct BinPosition {
    std::int32_t real = 0;
    std::int32_t imag = 0;
};

class FilterBank {
public:
    // Most levels a bank has (output rates S, S/2, … S/256).
    static constexpr int kMaxLevels = 9;

    FilterBank() = default;
    FilterBank(const FilterBank&) = delete;
    FilterBank& operator=(const FilterBank&) = delete;
    // A moved-from bank holds nothing, like a new one.
    FilterBank(FilterBank&& other) noexcept;
    FilterBank& operator=(FilterBank&& other) noexcept;
    ~FilterBank() = default;

    // Builds the forward transform for `decimation` and `binsPerSlot` bins
    // per slot at an input rate, and the per-level prototypes. False for a
    // rate not above 0, a decimation below 1, fewer than 8 bins, no fitting
    // size or a transform that cannot be set up.
    bool configure(std::int64_t decimation, int binsPerSlot, double inputRateHz);
    // The forward transform alone, with its index maps; starts the stream over.
    bool setupFft(int n, double rateHz);
    // Zeroes the block and restarts the block count (nothing without a transform).
    void clearInput();
    void forward();
    // Keeps the last N/4 samples as the next block's overlap.
    void shiftOverlap();
    // Forgets the configuration (levels and rates); the transform stays.
    void reset();
    void releaseFft();

    // Owner's block cycle: copies up to the room left in the block from
    // `iq` (count complex samples) and returns how many were taken.
    int append(const float* iq, int count);
    bool blockFull() const { return fftSize_ > 0 && fill_ == hop(); }
    // Or the owner writes new samples in place: room() is where the next
    // one goes (hop() − fill() fit), commit(n) counts n written there.
    float* room() { return transform_.in() + 2 * (fftSize_ / 4 + fill_); }
    void commit(int count) { fill_ += count; }
    void nextBlock() { ++blockIndex_; }

    double inRate() const { return inRate_; }
    std::int32_t fftSize() const { return fftSize_; }
    // New samples per block: N − N/4.
    std::int32_t hop() const { return fftSize_ - fftSize_ / 4; }
    std::int32_t fill() const { return fill_; }
    std::int64_t blockIndex() const { return blockIndex_; }
    // The block being collected (N interleaved complex floats), or null.
    // The transform runs in place: from forward() to shiftOverlap() this
    // holds the block's spectrum.
    float* input() { return transform_.in(); }
    const float* input() const { return transform_.in(); }
    // Forward transform of the last block, PFFFT's internal order: valid
    // from forward() until shiftOverlap().
    const float* spectrum() const { return transform_.out(); }
    const std::vector<BinPosition>& binPositions() const { return binPositions_; }
    const std::vector<std::vector<float>>& decimatedPrototypes() const { return decimatedPrototypes_; }
    const std::vector<std::vector<float>>& prototypes() const { return prototypes_; }
    int levelCount() const { return static_cast<int>(prototypes_.size()); }
    double bankRate() const { return bankRate_; }
    double slotRate() const { return slotRate_; }
    std::int64_t decimation() const { return decimation_; }
    bool configured() const { return configured_; }

private:
    bool buildLevels(std::int64_t slotBins);
    void learnOrder();

    double inRate_ = 0.0;              // rate of the forward transform, Hz
    std::int32_t fftSize_ = 0;         // N; 0 without a transform
    std::int32_t fill_ = 0;            // new samples in the current block
    std::int64_t blockIndex_ = 0;
    PffftPlan transform_;              // input block -> spectrum in place, with work area
    std::vector<float> overlap_;       // the transformed block's last N/4 samples
    bool transformed_ = false;         // the block holds its spectrum
    std::vector<BinPosition> binPositions_;  // canonical bin -> spectrum positions
    std::vector<std::vector<float>> decimatedPrototypes_;  // taps 0, 2, 4, … per level
    std::vector<std::vector<float>> prototypes_;           // per level, at twice its output rate
    double bankRate_ = 0.0;            // Hz
    double slotRate_ = 0.0;            // S, Hz; 0 until configured
    std::int64_t decimation_ = 0;
    bool configured_ = false;
};

}  // namespace sdrdsp_chan
