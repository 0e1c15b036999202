// One narrow channel of a FilterBank at level L: output rate S / 2^L, the
// bank's level-L prototype as its filter, retunable to any offset in band.
#pragma once

#include "sdrdsp/chan/BankTap.h"
#include "sdrdsp/chan/FilterBank.h"

#include <cstdint>

namespace sdrdsp_chan {

class BankChannel {
public:
    // Results of retune().
    static constexpr int kRefused = 0;
    static constexpr int kUnchanged = 1;
    static constexpr int kRebuilt = 2;
    static constexpr double kNotTuned = 1e300;

    BankChannel() = default;
    BankChannel(BankChannel&& other) noexcept;
    BankChannel& operator=(BankChannel&& other) noexcept;

    // Tunes to `offsetHz` from the centre of the bank's band at `level`:
    // kRefused when the channel would leave the band (or the tables cannot be
    // built), kUnchanged when already tuned there on a bank of the same size
    // (the rotator runs on), kRebuilt otherwise.
    int retune(const FilterBank& bank, int level, double offsetHz);
    void invalidate();
    // The tables alone; false leaves the channel without any.
    bool build(const FilterBank& bank, int level, double offsetHz);
    // One block of output: size() − size()/4 samples, or 0 without tables.
    int process(const FilterBank& bank, std::int64_t blockIndex, float* out) { return tap_.process(bank, blockIndex, out); }
    void prefetchTables() const { tap_.prefetchTables(); }
    void releaseFft() { tap_.clear(); }
    // false: the next build uses the mixed-radix inverse for every size.
    void setUsePffft(bool use) { tap_.setUsePffft(use); }

    std::int32_t size() const { return tap_.size(); }
    // Group delay, output samples.
    std::int32_t delay() const { return delay_; }
    double tunedOffset() const { return tunedOffset_; }
    double tunedRate() const { return tunedRate_; }
    bool valid() const { return valid_; }
    // Producing samples: valid and tuned.
    bool inBand() const { return valid_ && tunedOffset_ < 1e299; }
    const BankTap& tap() const { return tap_; }

private:
    BankTap tap_;
    std::int32_t delay_ = 0;
    double tunedOffset_ = kNotTuned;  // Hz
    double tunedRate_ = 0.0;          // Hz
    bool valid_ = false;
};

}  // namespace sdrdsp_chan
