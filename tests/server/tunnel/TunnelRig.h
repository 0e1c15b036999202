// A quick tunnel run against the fake cloudflared of this directory, its log
// captured, its clock and address check in the test's hands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/tunnel/Tunnel.h"
#include "support/ProcessEnd.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace vs_test {

inline std::string fakeCloudflared() { return std::string(VS_SOURCE_DIR) + "/tests/server/tunnel/fake-cloudflared"; }

// Lines written by the code under test, with waits that end when a line
// arrives (or after a minute, which fails the test).
class LogCapture {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& text) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                text_ += text;
            }
            cv_.notify_all();
        };
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Waits until the text holds needle at least count times.
    bool waitFor(const std::string& needle, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return occurrences(needle) >= count; });
    }
    int count(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return occurrences(needle);
    }

private:
    int occurrences(const std::string& needle) const {
        int n = 0;
        for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
};

// A value set by one thread and waited for by another.
class Counter {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++n_;
        }
        cv_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return n_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int n_ = 0;
};

struct TunnelRig {
    TempDir dir;
    LogCapture log;
    std::atomic<int64_t> nowMs{1'000'000'000};
    std::atomic<bool> answers{true};
    Counter checks;
    std::string host = "abc-def.trycloudflare.com";

    TunnelRig() { ::setenv("VS_FAKE_CF_DIR", dir.path().c_str(), 1); }

    std::string config() const { return dir.path() + "/cloudflared.yml"; }

    // Settings with the test's clock and check; realCheck keeps the real one.
    sarv::TunnelSettings settings(bool testClock = true, bool testCheck = true) {
        sarv::TunnelSettings s;
        s.log = log.sink();
        if (testClock) s.nowMs = [this] { return nowMs.load(); };
        if (testCheck) {
            s.check = [this](const std::string&) { return answers.load(); };
            s.checked = [this](bool) { checks.add(); };
        }
        return s;
    }

    std::unique_ptr<sarv::Tunnel> make(const std::string& mode, const std::string& token = "",
                                       bool noTlsVerify = true, sarv::TunnelSettings s = {}, bool useDefault = true) {
        ::setenv("VS_FAKE_CF_MODE", mode.c_str(), 1);
        ::setenv("VS_FAKE_CF_HOST", host.c_str(), 1);
        if (useDefault) s = settings();
        return std::make_unique<sarv::Tunnel>(fakeCloudflared(), "https://127.0.0.1:8073", noTlsVerify, token,
                                              config(), std::move(s));
    }

    // Moves the test's clock on and lets the tunnel see it.
    void advance(sarv::Tunnel& t, int64_t ms) {
        nowMs += ms;
        t.timeChanged();
    }

    std::string recorded(const char* name) const { return readText(dir.path() + "/" + name); }
};

}  // namespace vs_test
