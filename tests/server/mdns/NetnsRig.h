// Two hosts for the mDNS network tests: network namespaces A and B joined by
// a veth pair (192.0.2.1 and 2001:db8:7::1 in A, .2 and ::2 in B), child
// processes run inside them with their output read line by line, private
// D-Bus buses and Avahi daemons. A namespace lives as long as the process
// that holds it; every child dies with the test process (parent-death
// signal), so nothing outlives a failed test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace sarv::mdns_test {

using namespace std::chrono_literals;

inline constexpr const char* kAddressA = "192.0.2.1";
inline constexpr const char* kAddressB = "192.0.2.2";
inline constexpr const char* kAddress6A = "2001:db8:7::1";
inline constexpr const char* kAddress6B = "2001:db8:7::2";

// A child process; its standard output and error come through one pipe.
class Child {
public:
    struct Options {
        std::vector<std::string> argv;
        std::vector<std::string> env;  // "NAME=value", added to the test's own
        pid_t netnsOf = 0;             // run in this process's network namespace
        bool privateRun = false;       // own mount namespace with a fresh /run (Avahi's run directory)
    };

    explicit Child(const Options& o) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string nsPath = "/proc/" + std::to_string(o.netnsOf) + "/ns/net";
        std::vector<char*> argv;
        for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            if (o.netnsOf != 0) {
                const int ns = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
                if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(126);
            }
            if (o.privateRun) {
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                    ::mkdir("/run/avahi-daemon", 0755) != 0) {
                    ::_exit(125);
                }
            }
            for (const std::string& e : o.env) ::putenv(const_cast<char*>(e.c_str()));
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
        if (pid_ < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return out_; }
    void signal(int sig) const {
        if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
    }

    // Reads until a complete line containing needle has arrived after the
    // previous match; false when the output ends or the limit passes first.
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t at = out_.find(needle, mark_);
            if (at != std::string::npos) {
                const std::size_t end = out_.find('\n', at);
                if (end != std::string::npos) {
                    const std::size_t before = at == 0 ? std::string::npos : out_.rfind('\n', at - 1);
                    const std::size_t start = before == std::string::npos ? 0 : before + 1;
                    lastLine_ = out_.substr(start, end - start);
                    mark_ = end + 1;
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
    }
    const std::string& lastLine() const { return lastLine_; }

    // Waits for the end and returns the exit code (128 + signal when killed).
    int wait() {
        while (readSome(-1)) {
        }
        if (pid_ <= 0) return -1;
        int status = 0;
        if (!reaped_) {
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return code_;
    }

private:
    bool readSome(int timeoutMs) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        out_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    int code_ = -1;
    std::string out_;
    std::size_t mark_ = 0;
    std::string lastLine_;
};

// A network namespace, held by a child that waits until it is killed.
class Netns {
public:
    Netns() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            const char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            (void)!::write(fds[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char ok = 'n';
        ok_ = pid_ > 0 && ::read(fds[0], &ok, 1) == 1 && ok == 'y';
        ::close(fds[0]);
    }
    ~Netns() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Runs a command to its end inside a namespace; its exit code, output in *out.
inline int runIn(const Netns& ns, const std::vector<std::string>& argv, std::string* out = nullptr,
                 const std::vector<std::string>& env = {}) {
    Child c({argv, env, ns.pid(), false});
    const int code = c.wait();
    if (out != nullptr) *out = c.output();
    return code;
}

inline bool hasProgram(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Namespaces A and B joined by a veth pair, without duplicate-address
// detection so that addresses work at once.
struct TwoHosts {
    Netns a;
    Netns b;
    vs_test::TempDir dir;

    // Empty when ready, else why not.
    std::string setUp() {
        if (!a.ok() || !b.ok()) return "no network namespaces here";
        const std::string noDad =
            "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad && echo 0 > "
            "/proc/sys/net/ipv6/conf/default/accept_dad"
            " && ip link set lo up";
        const std::string peer = std::to_string(b.pid());
        const std::vector<std::pair<const Netns*, std::string>> steps = {
            {&a, noDad},
            {&b, noDad},
            {&a, "ip link add va type veth peer name vb netns " + peer},
            {&a, std::string("ip addr add ") + kAddressA + "/24 dev va && ip -6 addr add " + kAddress6A +
                     "/64 dev va nodad && ip link set va up"},
            {&b, std::string("ip addr add ") + kAddressB + "/24 dev vb && ip -6 addr add " + kAddress6B +
                     "/64 dev vb nodad && ip link set vb up"},
        };
        for (const auto& [ns, script] : steps) {
            std::string out;
            if (runIn(*ns, {"sh", "-c", script}, &out) != 0)
                return "setting up the namespaces: " + script + ": " + out;
        }
        return "";
    }
};

// A system bus of the test's own: a dbus-daemon on a socket in dir.
struct PrivateBus {
    std::string address;
    std::unique_ptr<Child> daemon;

    bool start(const Netns& ns, const std::string& dir, const std::string& name) {
        const std::string socket = dir + "/" + name + ".bus";
        const std::string config = dir + "/" + name + ".conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
            << socket
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
        daemon = std::make_unique<Child>(Child::Options{
            {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"},
            {},
            ns.pid(),
            false});
        if (!daemon->waitFor("unix:path=")) return false;
        address = "unix:path=" + socket;
        return true;
    }
    std::string env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address; }
};

// An Avahi daemon on its own bus, in its own mount namespace.
struct AvahiDaemon {
    PrivateBus bus;
    std::unique_ptr<Child> daemon;

    bool start(const Netns& ns, const std::string& dir, const std::string& name,
               const std::string& interface) {
        if (!bus.start(ns, dir, name)) return false;
        const std::string config = dir + "/" + name + "-avahi.conf";
        std::ofstream(config) << "[server]\nhost-name=" << name << "\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces="
                              << interface
                              << "\nenable-dbus=yes\nratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
                                 "[publish]\npublish-hinfo=no\npublish-workstation=no\n[reflector]\n[rlimits]\n";
        daemon = std::make_unique<Child>(
            Child::Options{{"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", config},
                           {bus.env()},
                           ns.pid(),
                           true});
        return daemon->waitFor("Server startup complete");
    }
};

}  // namespace sarv::mdns_test
