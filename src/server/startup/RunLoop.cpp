#include "server/startup/RunLoop.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace sarv {
namespace {

constexpr int kPassMs = 200;
constexpr int kPassesPerTick = 5;

// The stop flag, process-wide because a signal handler may set it.
std::atomic<int> stopFlag{0};
void onSignal(int) { stopFlag.exchange(1); }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits out one pass, or less when a stop signal comes. The stop signals are
// held in every thread, so one sent to the process stays pending until this
// wait takes it.
void waitOnePass() {
    const sigset_t set = stopSignals();
    const struct timespec pass {0, kPassMs * 1000L * 1000L};
    const int signo = ::sigtimedwait(&set, nullptr, &pass);
    if (signo > 0) onSignal(signo);  // else the pass is over, or EINTR
}

}  // namespace

void holdStopSignals() {
    const sigset_t set = stopSignals();
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool installStopSignals() {
    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
    const sigset_t set = stopSignals();
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void runLoop(const std::function<void()>& tick) {
    for (unsigned pass = 0; stopFlag.load() == 0; ++pass) {
        waitOnePass();
        if (stopFlag.load() != 0) break;
        if (pass % kPassesPerTick == kPassesPerTick - 1) tick();
    }
}

}  // namespace sarv
