/*
 * Measures the CPU share as the growth of the process's tick count between two calls, divided by
 * the steady time between them, and reads resident memory afresh on each call. The caller keeps
 * the CpuSample from call to call; the first call with a new one only fills it and returns false.
 */
#include "server/hub/ProcessStats.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/platform/Clock.h"

namespace sarv {
namespace {

int64_t readTicks() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] == '\0' || close[2] == '\0') return -1;
    unsigned long long utime = 0, stime = 0;
    // After the ')' come a blank and the state letter, so close + 2 is at field 3; eleven skipped
    // fields lead to 14 and 15, user and system time.
    if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2) {
        return -1;
    }
    return static_cast<int64_t>(utime + stime);
}

double readRssMb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (got != 2) return 0.0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

}  // namespace

bool processCpuAndRss(CpuSample& sample, double* cpu, double* rss) {
    *cpu = 0.0;
    *rss = 0.0;
    const int64_t ticks = readTicks();
    *rss = readRssMb();
    const int64_t t = zovizid::platform::steadyNow();
    const bool valid = sample.ticks >= 0 && ticks >= sample.ticks;
    if (valid) {
        // With 50 more ticks in 2 s at 100 ticks per second: 50 / 100 / 2 * 100 = 25 percent.
        const double dt = static_cast<double>(t - sample.timeNs) / 1e9;
        const long hz = sysconf(_SC_CLK_TCK);
        if (dt > 0 && hz > 0) {
            *cpu = static_cast<double>(ticks - sample.ticks) / static_cast<double>(hz) / dt * 100.0;
        }
    }
    // A failed reading stores -1 here, so the next call returns false too and only starts a new
    // interval.
    sample.ticks = ticks;
    sample.timeNs = t;
    return valid;
}

}  // namespace sarv
