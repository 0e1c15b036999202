// The waits between runs of cloudflared: short runs back off from 5 s to
// 5 min, the service's rate limit from 5 min to 30 min, and a run that was up
// for a while starts the ladder again.
#pragma once

#include <cstdint>

namespace sarv {

class Backoff {
public:
    static constexpr int64_t kFirstDelayMs = 5'000;
    static constexpr int64_t kAfterLongDelayMs = 10'000;
    static constexpr int64_t kMaxDelayMs = 300'000;
    static constexpr int64_t kFirstRateLimitMs = 300'000;
    static constexpr int64_t kMaxRateLimitMs = 1'800'000;
    static constexpr int64_t kLongRunMs = 600'000;  // a run above this is long

    // The wait after a run that lasted lastedMs, and the delays of the runs
    // after it.
    int64_t next(int64_t lastedMs, bool rateLimited, bool wasUp);

private:
    int64_t delayMs_ = kFirstDelayMs;
    int64_t rateLimitMs_ = kFirstRateLimitMs;
};

}  // namespace sarv
