// Waits for a process to end without polling: a pidfd becomes readable when
// the process ends (any process, not only a child of the test).
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vs_test {

// A pidfd of the process (close it when done), or -1.
inline int watchProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// True once the watched process has ended, false when timeoutMs passes first.
inline bool processEnds(int pidfd, int timeoutMs = 60000) {
    struct pollfd p {pidfd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

}  // namespace vs_test
