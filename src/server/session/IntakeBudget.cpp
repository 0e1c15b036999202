/*
 * Keeps a credit of processor time that grows with elapsed time and shrinks with work done; charge
 * turns a debt into a waiting time, and pause waits it out unless release ends it.
 */
#include "server/session/IntakeBudget.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sarv {

int64_t IntakeBudget::charge(int64_t cpuNs, int64_t nowNs) {
    if (lastNs_ < 0) lastNs_ = nowNs;
    const double earned = static_cast<double>(std::max<int64_t>(nowNs - lastNs_, 0)) * kShare;
    lastNs_ = std::max(lastNs_, nowNs);
    creditNs_ = std::min(creditNs_ + earned, static_cast<double>(kBurstNs));
    creditNs_ -= static_cast<double>(std::max<int64_t>(cpuNs, 0));
    if (creditNs_ >= 0.0) return 0;
    // Spending 130 ms from a full 100 ms leaves 30 ms owed, which takes 300 ms to earn back.
    return static_cast<int64_t>(std::ceil(-creditNs_ / kShare));
}

void IntakeBudget::pause(int64_t ns) {
    if (ns <= 0) return;
    std::unique_lock<std::mutex> guard(lock_);
    (void)wake_.wait_for(guard, std::chrono::nanoseconds(ns), [&] { return released_; });
}

void IntakeBudget::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock so a waiter cannot miss it between its check and its sleep.
        released_ = true;
    }
    wake_.notify_all();
}

int64_t IntakeBudget::threadCpuNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace sarv
