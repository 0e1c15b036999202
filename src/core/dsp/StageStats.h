// Process-wide timing of the stream processor's stages. Nothing is timed
// until takeStageStats asks for the next 40,000 blocks of all processors.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

inline constexpr std::uint32_t kStageCount = 6;
inline constexpr std::uint32_t kTimedBlocksPerRequest = 40000;

// out[0..5]: the stage sums in nanoseconds (never cleared; take differences);
// out[6]: the count of timed blocks. Arms the countdown.
void takeStageStats(std::uint64_t out[kStageCount + 1]);
// "unpack", "dc", "agc", "downconvert", "decimate", "iq"; "?" otherwise.
const char* stageName(std::uint32_t index);
// True when this block is to be timed (the countdown was above 0).
bool statsCountdown();
void addStageStats(const std::uint64_t sums[kStageCount]);

}  // namespace zovizid::dsp
