// A bank tap driven by the caller's own low-pass taps, designed at the tap's
// output rate. It needs only the bank's forward transform, not a configured
// bank, and takes any output rate that is a whole, multiple-of-4,
// 2/3/5-smooth number of bank bins.
#pragma once

#include "sdrdsp/chan/BankTap.h"
#include "sdrdsp/chan/FilterBank.h"

#include <cstdint>
#include <vector>

namespace sdrdsp_chan {

class ProtoBankChannel {
public:
    // False (and no tables) for a bank without a transform, an output rate
    // that does not fit, no taps or more than M/4 + 1 of them (the filter
    // must fit the quarter block each block discards), or a channel that
    // would leave the band.
    bool build(const FilterBank& bank, const std::vector<float>& taps, double offsetHz, double outRateHz);
    int process(const FilterBank& bank, std::int64_t blockIndex, float* out) { return tap_.process(bank, blockIndex, out); }
    void releaseFft() { tap_.clear(); }
    // false: the next build uses the mixed-radix inverse for every size.
    void setUsePffft(bool use) { tap_.setUsePffft(use); }

    std::int32_t size() const { return tap_.size(); }
    // Group delay, output samples.
    std::int32_t delay() const { return delay_; }
    double outRate() const { return outRateHz_; }
    const BankTap& tap() const { return tap_; }

private:
    BankTap tap_;
    std::int32_t delay_ = 0;
    double outRateHz_ = 0.0;
};

}  // namespace sdrdsp_chan
