// At most one log line in any ten seconds, however many workers want to
// write it at once: one compare-and-swap of the steady-clock second, no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sarv {

class LogThrottle {
public:
    // True for the one caller that may log now.
    bool due() {
        const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
        int64_t last = lastSecond_.load();
        return second - last > 9 && lastSecond_.compare_exchange_strong(last, second);
    }

private:
    std::atomic<int64_t> lastSecond_{0};  // steady-clock second of the last line; 0 at start
};

}  // namespace sarv
