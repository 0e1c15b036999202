// How fast the tap takes a page's lists in: a page that sends them faster
// than the stream thread takes them is read no faster.
#include <chrono>

#include "server/chan/ChanTap.h"

namespace sarv {

// Expects lock_. A list that arrives while channel mode is off, or before
// the tap is polled, waits for no take: none may come.
bool ChanTap::intakeHeldLocked() const {
    return !intakeReleased_ && polled_ && channelMode_ && listPending_ && listsAhead_ > kListsAhead;
}

bool ChanTap::intakeHeld() {
    std::lock_guard<std::mutex> guard(lock_);
    return intakeHeldLocked();
}

bool ChanTap::awaitIntake() {
    std::unique_lock<std::mutex> guard(lock_);
    // The bound keeps the page's calls readable should the receiver's blocks
    // stop coming without the tap being ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kIntakeWaitNs);
    ++intakeWaiters_;
    bool woken = true;
    while (woken && intakeHeldLocked()) {
        woken = intakeCv_.wait_until(guard, deadline) == std::cv_status::no_timeout;
    }
    --intakeWaiters_;
    return woken;
}

int ChanTap::intakeWaiters() {
    std::lock_guard<std::mutex> guard(lock_);
    return intakeWaiters_;
}

void ChanTap::releaseIntake() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        intakeReleased_ = true;
    }
    intakeCv_.notify_all();
}

}  // namespace sarv
