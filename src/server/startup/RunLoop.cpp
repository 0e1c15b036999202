#include "server/startup/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace sarv {
namespace {

constexpr int kPassMs = 200;
constexpr int kPassesPerTick = 5;

// Process-wide because a signal handler is: the stop flag, and a pipe the
// handler writes to so the loop's wait ends at once.
std::atomic<int> stopFlag{0};
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    const int savedErrno = errno;
    if (stopFlag.exchange(1) == 0 && wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// Waits out one pass, or less when a stop signal arrives.
void waitOnePass() {
    if (wakePipe[0] < 0) {
        ::usleep(kPassMs * 1000);
        return;
    }
    struct pollfd p {wakePipe[0], POLLIN, 0};
    (void)::poll(&p, 1, kPassMs);  // EINTR: the flag is looked at next
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void holdStopSignals() {
    const sigset_t set = stopSignals();
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool installStopSignals() {
    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool installed = ::sigaction(SIGINT, &action, nullptr) == 0 &&
                           ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
    const sigset_t set = stopSignals();
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return installed;
}

void runLoop(const std::function<void()>& tick) {
    for (unsigned pass = 0; stopFlag.load() == 0; ++pass) {
        waitOnePass();
        if (stopFlag.load() != 0) break;
        if (pass % kPassesPerTick == kPassesPerTick - 1) tick();
    }
}

}  // namespace sarv
