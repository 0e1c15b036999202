// Figures the session benchmarks read the same way: a line of
// /proc/self/status in KiB, a thread's or the process's CPU seconds, and a
// percentile of a set of samples.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vs_bench {

// The value of a /proc/self/status line such as "VmRSS:" (KiB); 0 when missing.
inline double statusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
    return 0;
}

// CLOCK_THREAD_CPUTIME_ID or CLOCK_PROCESS_CPUTIME_ID, in seconds.
inline double cpuSeconds(clockid_t id) {
    timespec t{};
    (void)clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The sample at fraction p (0 to 1) of the sorted set; 0 for an empty set.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace vs_bench
