// The real vantrel-sarv run as a child process for tests: a clean
// environment (HOME in a temporary directory, the emulated libusb with no
// receivers), standard error read through a pipe, and waits that end when a
// line appears or the process ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vs_test {

inline std::string serverBinary() {
    return std::string(VS_BUILD_DIR) + "/vantrel-sarv";
}
inline std::string fakeLibusb() {
    return std::string(VS_BUILD_DIR) + "/fake-libusb/libusb-1.0.so.0";
}

// A loopback port the system chose, free again once this returns.
inline std::string freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::string port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = std::to_string(ntohs(address.sin_port));
    }
    ::close(fd);
    return port;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct ServerRun {
    std::vector<std::string> argv;      // the program (or a wrapper) and its arguments
    std::vector<std::string> extraEnv;  // NAME=VALUE added to (or replacing in) the clean environment
    std::string home;                   // $HOME; empty: unset
    mode_t umask = 022;
};

class ServerProcess {
public:
    explicit ServerProcess(const ServerRun& run) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> env = {
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LD_PRELOAD=" + fakeLibusb(),
            "VS_FAKE_USB=", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
        if (!run.home.empty()) env.push_back("HOME=" + run.home);
        for (const std::string& extra : run.extraEnv) {
            // One entry per name: an extra one replaces the clean default.
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
            env.push_back(extra);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::umask(run.umask);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~ServerProcess() {
        if (pid_ > 0 && code_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& log() const { return log_; }

    // Reads standard error until text has been written; false when the
    // process ends (or a minute passes) first.
    bool waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log_.find(text) == std::string::npos) {
            if (!readSome(deadline)) return log_.find(text) != std::string::npos;
        }
        return true;
    }

    // Sends the signal and returns the exit code (-signal when killed).
    int stop(int signal = SIGTERM) {
        if (pid_ > 0 && code_ == kRunning) ::kill(pid_, signal);
        return wait();
    }

    // Reads standard error to its end and returns the exit code. A process
    // that has not ended within a minute is killed (and the code tells).
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readSome(deadline)) {
        }
        if (pid_ > 0 && code_ == kRunning && !ended_) ::kill(pid_, SIGKILL);
        if (pid_ > 0 && code_ == kRunning) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        return code_;
    }

private:
    static constexpr int kRunning = -1000;

    // One read of standard error; false at its end or past the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        if (err_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p {
            err_, POLLIN, 0
        };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) {
            ended_ = true;  // the pipe's end: the process is ending
            return false;
        }
        log_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    int code_ = kRunning;
    bool ended_ = false;
    std::string log_;
};

}  // namespace vs_test
