#include "core/platform/Clock.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace zovizid::platform {

void sleepMs(unsigned ms) {
    if (ms == 0) {
        return;
    }
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(ms / 1000);
    remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes what is left into its second argument when a signal
    // interrupts it, so passing the same timespec resumes for the remainder.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) {
            return;
        }
    }
}

int64_t wallClockMicros() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<int64_t>(ns.count() / 1000);
}

int64_t steadyNow() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<int64_t>(ns.count());
}

int threadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

}  // namespace zovizid::platform
