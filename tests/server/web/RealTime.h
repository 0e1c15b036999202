// Whether a run of the harness could keep a stream's real-time rate, for the
// checks that hold only then: nothing missed or dropped, and the signal
// checks that need the samples without a gap (a tone's phase across a
// transform). Where the emulated receiver outran the server, blocks are lost
// before the server's codecs, and nothing the page gets counts them.
//
// A sanitizer's build runs too slowly to promise it at all. Otherwise it is
// measured over the run itself, as the share of the time some thread stood
// runnable without a processor (the kernel's CPU pressure); without that,
// the load average against the processors this process may use.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/Sanitized.h"

namespace sarv::test {

using vs_test::kSanitized;

// Made as the run starts; asked once it has ended.
class RealTimeRun {
public:
    RealTimeRun() : startUs_(stalledUs()), start_(std::chrono::steady_clock::now()) {}

    bool kept() const {
        if (kSanitized) return false;
        const long long endUs = stalledUs();
        if (startUs_ < 0 || endUs < 0) return !loadAboveProcessors();
        const double runUs =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
        const double share = static_cast<double>(endUs - startUs_) / runUs;
        std::printf("threads waited for a processor %.1f%% of the run\n", 100.0 * share);
        return share <= kStallShare;
    }

private:
    static constexpr double kStallShare = 0.01;

    // "some ... total=US" of /proc/pressure/cpu; -1 without it.
    static long long stalledUs() {
        std::ifstream in("/proc/pressure/cpu");
        std::string word;
        while (in >> word) {
            if (word.rfind("total=", 0) == 0) return std::atoll(word.c_str() + 6);
        }
        return -1;
    }
    static bool loadAboveProcessors() {
        cpu_set_t usable;
        const int processors = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
        std::ifstream in("/proc/loadavg");
        double load = 0;
        return (in >> load) && load > static_cast<double>(processors);
    }

    const long long startUs_;
    const std::chrono::steady_clock::time_point start_;
};

}  // namespace sarv::test
