// At most one log line in any ten seconds, however many workers want to
// write it at once: one compare-and-swap of the steady-clock second, no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "core/platform/Clock.h"

namespace sarv {

class LogThrottle {
public:
    // True for the one caller that may log now.
    bool due() { return due(zovizid::platform::steadyNow()); }
    // The same on a clock of the caller's (steady nanoseconds).
    bool due(int64_t nowNs) {
        const int64_t second = nowNs / 1'000'000'000;
        int64_t last = lastSecond_.load();
        return second - last > 9 && lastSecond_.compare_exchange_strong(last, second);
    }

private:
    // The steady-clock second of the last line; at start long enough ago.
    std::atomic<int64_t> lastSecond_{std::numeric_limits<int64_t>::min() / 2};
};

}  // namespace sarv
