/*
 * Wraps the raw Linux futex system call as a wait bounded in time and wakes for one or all
 * waiters.
 */
#include "core/platform/web_shm/Futex.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zovizid::platform::web_shm {

int futexWait(uint32_t* word, uint32_t expected, unsigned ms) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    // tv_nsec must stay below one second, hence the split: 1500 ms gives 1 s and 500000000 ns.
    timeout.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0) == 0) {
        return 0;
    }
    if (errno == ETIMEDOUT) {
        return ETIMEDOUT;
    }
    if (errno == EINTR) {
        return EINTR;
    }
    // EAGAIN, the kernel's answer when *word had already changed, ends here too.
    return 0;
}

void futexWakeOne(uint32_t* word) {
    (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void futexWakeAll(uint32_t* word) {
    (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

}  // namespace zovizid::platform::web_shm
