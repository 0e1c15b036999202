#include "server/tunnel/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace sarv {
namespace {

constexpr int kExecFailed = 127;
constexpr int kPollStepMs = 100;  // without a pidfd: how often the exit is looked for

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(pid_t parent, int writeEnd, char* const* argv) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kExecFailed);  // the parent is already gone
    (void)::setpgid(0, 0);
    // The server holds SIGINT and SIGTERM blocked for its run loop and
    // ignores SIGPIPE; a blocked or ignored signal would stay so across exec.
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) (void)::signal(sig, SIG_DFL);
    }
    if (::dup2(writeEnd, STDOUT_FILENO) < 0 || ::dup2(writeEnd, STDERR_FILENO) < 0) ::_exit(kExecFailed);
    // Whatever the server left open, marked close-on-exec or not, stays here.
    if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 65536; ++fd) (void)::close(fd);
    }
    ::execv(argv[0], argv);
    ::_exit(kExecFailed);
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv) {
    if (pid_ > 0 || argv.empty()) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Kept above the standard descriptors, so dup2 in the child always moves it.
    if (fds[1] <= STDERR_FILENO) {
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fds[1]);
        fds[1] = moved;
        if (moved < 0) {
            ::close(fds[0]);
            return false;
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) becomeChild(parent, fds[1], args.data());
    // Also here, so the group exists before any signal is sent to it
    // (EACCES once the child has exec'd: it has done it itself then).
    (void)::setpgid(pid, pid);
    ::close(fds[1]);
    (void)::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    output_ = fds[0];
    exitFd_ = pidfdOpen(pid);
    return true;
}

bool ChildProcess::waitExit(int graceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        if (exitFd_ >= 0) {
            struct pollfd p {exitFd_, POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, kPollStepMs)));
        }
    }
}

void ChildProcess::stop(int graceMs) {
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (pid_ <= 0) return;
    (void)::kill(-pid_, SIGTERM);
    (void)waitExit(graceMs);
    // The unreaped child keeps its group's id taken, so this reaches only its
    // own group: the child when it ignored SIGTERM, and whatever it started.
    (void)::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitFd_ >= 0) ::close(exitFd_);
    exitFd_ = -1;
    pid_ = -1;
}

}  // namespace sarv
