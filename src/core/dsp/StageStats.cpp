/*
 * Keeps process-wide nanosecond totals per stage in relaxed atomics: takeStageStats arms a
 * countdown, statsCountdown spends one unit per block to be timed, and addStageStats adds that
 * block's sums.
 */
#include "core/dsp/StageStats.h"

#include <atomic>

namespace zovizid::dsp {

namespace {

std::atomic<std::uint64_t> gStageSums[kStageCount];
std::atomic<std::uint64_t> gTimedBlocks{0};
std::atomic<std::uint32_t> gCountdown{0};

constexpr const char* kStageNames[kStageCount] = {"unpack", "dc", "agc", "downconvert", "decimate", "iq"};

}  // namespace

void takeStageStats(std::uint64_t out[kStageCount + 1]) {
    gCountdown.store(kTimedBlocksPerRequest, std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < kStageCount; ++k) {
        out[k] = gStageSums[k].load(std::memory_order_relaxed);
    }
    out[kStageCount] = gTimedBlocks.load(std::memory_order_relaxed);
}

const char* stageName(std::uint32_t index) { return index < kStageCount ? kStageNames[index] : "?"; }

bool statsCountdown() {
    std::uint32_t left = gCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // A failed exchange reloads left, so the loop retries with the current value and stops at
        // 0; concurrent callers cannot take the count below zero.
        if (gCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void addStageStats(const std::uint64_t sums[kStageCount]) {
    for (std::uint32_t k = 0; k < kStageCount; ++k) {
        if (sums[k] != 0) {
            gStageSums[k].fetch_add(sums[k], std::memory_order_relaxed);
        }
    }
    // Counted after the sums with no ordering between them, so a concurrent reader can see one
    // without the other.
    gTimedBlocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zovizid::dsp
