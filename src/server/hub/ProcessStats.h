// The process's CPU share and resident memory, from /proc.
#pragma once

#include <cstdint>

namespace sarv {

struct CpuSample {
    int64_t ticks = -1;  // user + system CPU time in clock ticks; -1 before a reading
    int64_t timeNs = 0;  // steady clock of that reading
};

// cpu: percent of one core since the sample's reading; rss: resident MiB.
// Returns whether the CPU share could be measured; the sample becomes this reading.
bool processCpuAndRss(CpuSample& sample, double* cpu, double* rss);

}  // namespace sarv
