#include "server/startup/RunLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace sarv {
namespace {

constexpr int kPassMs = 200;
constexpr int kPassesPerTick = 5;

// The stop flag, process-wide because a signal handler may set it.
std::atomic<int> stopFlag{0};
// Where the loop reads the held stop signals; -1 before installStopSignals.
int signalFd = -1;

void onSignal(int) { stopFlag.exchange(1); }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits out one pass, or less when a stop signal comes.
void waitOnePass() {
    if (signalFd < 0) {
        ::usleep(kPassMs * 1000);
        return;
    }
    struct pollfd p {signalFd, POLLIN, 0};
    if (::poll(&p, 1, kPassMs) <= 0) return;  // the pass is over, or EINTR
    struct signalfd_siginfo info {};
    if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        onSignal(static_cast<int>(info.ssi_signo));
    }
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
    if (signalFd < 0) signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return signalFd >= 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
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
