// Runs the server harness (service, Hub and web server) as a process of its
// own under the emulated libusb, and the real clients (curl, openssl,
// python3 with websockets or selenium) against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessEnd.h"
#include "support/TempDir.h"

namespace sarv::test {

inline std::filesystem::path fakeLibusb() {
    return std::filesystem::path(VS_BUILD_DIR) / "fake-libusb" / "libusb-1.0.so.0";
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CommandResult {
    int code = -1;
    std::string out;  // standard output and standard error together
};

// Runs a shell command line and collects what it prints.
inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string clientsDir() {
    return std::string(VS_SOURCE_DIR) + "/tests/server/web/clients";
}

// Debian's python3, which has the websockets and selenium packages.
// env: NAME=VALUE words put before the command, or empty.
inline CommandResult runPython(const std::string& script, const std::string& args, const std::string& env = "") {
    return runCommand(env + "/usr/bin/python3 " + clientsDir() + "/" + script + " " + args);
}

class HarnessProcess {
public:
    HarnessProcess() = default;
    ~HarnessProcess() { stop(); }
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // The harness started next runs with this stack limit (bytes), as under
    // `ulimit -s`: its threads' stacks take that size too.
    void limitStack(rlim_t bytes) { stackLimit_ = bytes; }

    // Starts the harness with these arguments and the emulated receivers of
    // fakeUsb (VS_FAKE_USB); false when it did not come up listening.
    bool start(const std::vector<std::string>& args, const std::string& fakeUsb = "RSP1A:1000AB1234") {
        logPath_ = dir_.path() + "/harness.log";
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            const int log = ::open(logPath_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            dup2(log, 2);
            if (stackLimit_ > 0) {
                struct rlimit limit;
                if (getrlimit(RLIMIT_STACK, &limit) == 0) {
                    limit.rlim_cur = stackLimit_;
                    if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
                }
            }
            setenv("VS_FAKE_USB", fakeUsb.c_str(), 1);
            // A sanitized harness wants its runtime first; the emulator goes in front of it.
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1", 1);
            setenv("LD_PRELOAD", fakeLibusb().c_str(), 1);
            std::vector<std::string> all = {VS_HARNESS};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        stdin_ = input[1];
        FILE* out = fdopen(output[0], "r");
        char line[128];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::sscanf(line, "port %d", &port_);
            if (std::sscanf(line, "control %d", &controlPort_) == 1) break;
        }
        std::fclose(out);
        return port_ > 0 && controlPort_ > 0;
    }

    // Closes the harness's standard input (it stops in the program's order)
    // and returns its exit status; -1 when it was not running. A harness
    // that has not stopped within a generous minute is killed (status 137).
    int stop() {
        if (pid_ <= 0) return -1;
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        const int watch = vs_test::watchProcess(pid_);
        if (watch >= 0 && !vs_test::processEnds(watch)) {
            stuck_ = true;
            ::kill(pid_, SIGKILL);
        }
        if (watch >= 0) ::close(watch);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
    }

    // Stops a harness that came up and says what was wrong with its end: an
    // exit status other than 0, or a sanitizer's report. Empty when clean.
    std::string stopCleanly() {
        if (port_ <= 0) return {};
        const int code = pid_ > 0 ? stop() : exitCode_;
        const std::string text = log();
        if (stuck_) return "the harness did not stop within a minute of its standard input closing\n" + text;
        if (code != 0) return "exit status " + std::to_string(code) + "\n" + text;
        if (text.find("Sanitizer") != std::string::npos) return "a sanitizer's report\n" + text;
        return {};
    }

    int port() const { return port_; }
    int controlPort() const { return controlPort_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string log() const { return readWholeFile(logPath_); }
    // Waits (up to a generous minute) until the log holds text.
    bool waitForLog(const std::string& text) const {
        for (int i = 0; i < 6000; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The arguments every client script takes: the web port and the control port.
    std::string ports() const { return std::to_string(port_) + " " + std::to_string(controlPort_); }

private:
    vs_test::TempDir dir_;
    std::string logPath_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    int exitCode_ = -1;
    bool stuck_ = false;  // stop() gave up waiting and killed it
    rlim_t stackLimit_ = 0;  // 0: the test's own
};

}  // namespace sarv::test
