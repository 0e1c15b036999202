/*
 * Turns each block's peak and clipped share into a gain step, and turns a step in dB into a gain
 * table index. Heavy clipping is checked first, then the hold-off, then sustained overload; blocks
 * that get past these feed a one-second peak window. Finished windows go into a five-entry ring,
 * whose highest peak decides a step up. Because a step down restarts the hold-off and empties the
 * history, a step up needs two fresh windows after it.
 */
#include "core/device/rtlsdr/LevelMeter.h"

#include <algorithm>
#include <cmath>

#include "core/device/rtlsdr/IqConvert.h"

namespace zovizid::device::rtlsdr {
namespace {

constexpr double kBurstFraction = 0.1;       // this much clipping steps down at once
constexpr double kBurstStepDb = 18.0;
constexpr double kClipFraction = 0.0001;     // above this the block counts as overloaded
constexpr double kNearFullScaleDb = -1.0;
constexpr double kOverloadMs = 100.0;
constexpr double kWindowMs = 1000.0;
constexpr double kTargetPeakDb = -6.0;

}  // namespace

void LevelMeter::reset() {
    holdoffMs_ = kHoldoffMs;
    overloadMs_ = 0.0;
    windowMs_ = 0.0;
    windowPeakDb_ = kFloorDb;
    historyCount_ = 0;
}

double LevelMeter::stepDown(double db) {
    reset();
    return -db;
}

double LevelMeter::measure(const uint8_t* bytes, uint32_t samples, double fsHz) {
    if (fsHz <= 0.0 || samples == 0) return 0.0;
    const size_t count = 2 * static_cast<size_t>(samples);
    const ByteLevels levels = measureBytes(bytes, count);
    // The peak is at least 1 for a non-empty block, so the logarithm is finite: 1 gives about -48
    // dB and 255 gives 0.
    levelDb_ = 20.0 * std::log10(levels.peak / 255.0);
    const double fraction = static_cast<double>(levels.clipped) / static_cast<double>(count);
    const double blockMs = samples * 1000.0 / fsHz;

    // Tested before the hold-off, so a burst steps down even during it.
    if (fraction >= kBurstFraction) return stepDown(kBurstStepDb);
    if (holdoffMs_ > 0.0) {
        holdoffMs_ -= blockMs;
        return 0.0;
    }
    if (fraction > kClipFraction || levelDb_ > kNearFullScaleDb) {
        overloadMs_ += blockMs;
        if (overloadMs_ >= kOverloadMs) {
            const double least = fraction > kClipFraction ? 6.0 : 1.0;
            // Aims the peak at -6 dBFS: a level of -0.5 gives a step of 5.5 dB, raised to 6 if the
            // block clipped.
            return stepDown(std::max(levelDb_ + 6.0, least));
        }
    } else {
        overloadMs_ = 0.0;
    }

    windowMs_ += blockMs;
    windowPeakDb_ = std::max(windowPeakDb_, levelDb_);
    if (windowMs_ < kWindowMs) return 0.0;
    peakHistory_[static_cast<size_t>(historyCount_) % peakHistory_.size()] = windowPeakDb_;
    ++historyCount_;
    windowMs_ = 0.0;
    windowPeakDb_ = kFloorDb;
    if (historyCount_ < 2) return 0.0;
    const int recorded = std::min<int>(historyCount_, static_cast<int>(peakHistory_.size()));
    double highest = kFloorDb;
    for (int k = 0; k < recorded; ++k) highest = std::max(highest, peakHistory_[static_cast<size_t>(k)]);
    return highest < kTargetPeakDb ? kTargetPeakDb - highest : 0.0;
}

// With gains 0, 60, 120, 200, a step of -6 dB from index 3 lands on 2 (80 lower), and +10 dB from
// index 1 also lands on 2 (60 higher, while 140 is too much).
int gainIndexAfterStep(const int32_t* gains, int count, int current, double db) {
    if (count <= 0) return current;
    if (db < 0.0) {
        if (current <= 0) return current;
        const int cur = std::min(current, count - 1);
        const double tenths = -10.0 * db;
        for (int i = cur - 1; i >= 0; --i)
            if (gains[cur] - gains[i] >= tenths) return i;
        return 0;
    }
    const int cur = std::min(std::max(current, 0), count - 1);
    const double tenths = 10.0 * db;
    int best = cur;
    for (int j = cur; j < count; ++j)
        if (gains[j] - gains[cur] <= tenths) best = j;
    return best;
}

}  // namespace zovizid::device::rtlsdr
