/*
 * Keeps two doubling waits, one for ordinary ends and one for the rate limit, each handed out
 * before it grows. Only a run that was up and not rate limited resets the second.
 */
#include "server/tunnel/Backoff.h"

#include <algorithm>

namespace sarv {

int64_t Backoff::next(int64_t lastedMs, bool rateLimited, bool wasUp) {
    const bool longRun = lastedMs > kLongRunMs;
    if (rateLimited) {
        // The service refused: wait out its limit whatever the run's length.
        const int64_t wait = rateLimitMs_;
        rateLimitMs_ = std::min(rateLimitMs_ * 2, kMaxRateLimitMs);
        if (longRun) delayMs_ = kFirstDelayMs;
        return wait;
    }
    if (wasUp) rateLimitMs_ = kFirstRateLimitMs;
    if (longRun) {
        // This run's wait is 5 s, and a short run after it waits 10 s.
        delayMs_ = kAfterLongDelayMs;
        return kFirstDelayMs;
    }
    const int64_t wait = delayMs_;
    delayMs_ = std::min(delayMs_ * 2, kMaxDelayMs);
    return wait;
}

}  // namespace sarv
