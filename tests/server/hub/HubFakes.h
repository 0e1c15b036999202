// Stand-ins for what the Hub is built on: a receiver listing that tests
// change, sessions and shared receivers that record what the Hub asked.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "server/hub/Hub.h"

namespace sarv::test {

// Builds one entry of a listing. A serial longer than the field is cut to one character less than
// its size.
inline ReceiverInfo receiver(const char* serial, unsigned char hwVer, const char* name) {
    ReceiverInfo info;
    std::strncpy(info.device.SerNo, serial, sizeof info.device.SerNo - 1);
    info.device.hwVer = hwVer;
    info.device.valid = 1;
    info.name = name;
    return info;
}

// The mutex lets a test change the listing while the Hub's thread may be reading it.
class FakeLister : public ReceiverLister {
public:
    // The result is a copy, so a later set() does not alter a list already handed out. On failure
    // out is left empty, not with its earlier content, and error may be null.
    bool listReceivers(std::vector<ReceiverInfo>& out, zovizid_api_ErrT* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out.clear();
        if (fail_) {
            if (error) *error = zovizid_api_ServiceNotResponding;
            return false;
        }
        out = receivers_;
        return true;
    }
    void set(std::vector<ReceiverInfo> receivers) {
        std::lock_guard<std::mutex> lock(mutex_);
        receivers_ = std::move(receivers);
    }
    // The receivers are kept while failing, so setFailing(false) brings the same listing back.
    void setFailing(bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_ = fail;
    }

private:
    std::mutex mutex_;
    std::vector<ReceiverInfo> receivers_;
    bool fail_ = false;
};

// Behaviour is chosen through the public fields. Only closedWith and texts are written under the
// mutex; the plain fields are best set before the Hub can use the session.
class FakeSession : public HubSession {
public:
    FakeSession(uint32_t id, Origin origin, bool hello = true) : id_(id), origin_(origin), hello_(hello) {}

    uint32_t id() const override { return id_; }
    Origin origin() const override { return origin_; }
    // The same address for every plain FakeSession, so a ban on it concerns them all; a subclass
    // overrides this where addresses must differ.
    std::string clientAddress() const override { return "192.0.2.1"; }
    bool helloDone() const override { return hello_; }
    bool admitted() const override { return admitted_; }
    // Ignores the time it is given: the test decides the answer through watchdogReason.
    const char* watchdog(int64_t) override { return watchdogReason; }
    void closeNow(const char* reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        closedWith = reason;
    }
    // line and bps are written only when the line is due and the session streams. The result tells
    // only whether it streams: with streaming set and due false it is true and both outputs stay
    // untouched.
    bool statsLine(int64_t, bool due, std::string* line, double* bps) override {
        if (due && streaming) {
            *line = "session " + std::to_string(id_) + " stats";
            *bps = bitsPerSecond;
        }
        return streaming;
    }
    void queueText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts.push_back(text);
    }
    void sendMinMargin() override { ++marginUpdates; }

    // Moves the texts out, so each call returns only what was queued since the last one.
    std::vector<std::string> takeTexts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(texts);
    }

    bool admitted_ = false;
    const char* watchdogReason = nullptr;
    bool streaming = false;
    double bitsPerSecond = 0;
    std::atomic<int> marginUpdates{0};
    std::string closedWith;
    std::vector<std::string> texts;

private:
    std::mutex mutex_;
    uint32_t id_;
    Origin origin_;
    bool hello_;
};

class FakeReceiver : public HubReceiver {
public:
    explicit FakeReceiver(std::string serial) : serial(std::move(serial)) {}
    bool beingGivenUp() override { return givenUp; }
    void refreshControl() override { ++refreshes; }
    // Compares pointers, so two sessions with the same id are still different members.
    bool hasMember(const HubSession* session) override {
        for (const HubSession* m : members) {
            if (m == session) return true;
        }
        return false;
    }
    int memberCount() override { return static_cast<int>(members.size()); }
    std::string stateJson() override { return "{\"users\":" + std::to_string(members.size()) + "}"; }
    // Counts the call before answering, so a failed attempt is counted too. An empty answer means
    // that the settings were taken.
    std::string applyHardwareSettings() override {
        ++hardwareApplied;
        std::lock_guard<std::mutex> lock(mutex);
        return hardwareFailure;
    }

    std::string serial;
    std::atomic<bool> givenUp{false};
    std::atomic<int> refreshes{0};
    std::atomic<int> hardwareApplied{0};
    std::mutex mutex;
    std::string hardwareFailure;  // guarded by mutex: what applyHardwareSettings answers
    // Not owned and not locked: a test fills it before it hands the receiver to the Hub.
    std::vector<const HubSession*> members;
};

}  // namespace sarv::test

namespace sarv::test {

// A Hub whose thread waits an hour between passes, so the test drives the
// scan, the watchdog and the rotation itself with a clock it sets.
struct HubRig {
    FakeLister lister;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    // Starts at 1000 s rather than 0, which leaves room for times in the past.
    std::atomic<int64_t> nowNs{1'000'000'000'000};
    // Shares ownership, so a receiver can still be examined after the Hub has dropped it.
    std::vector<std::shared_ptr<FakeReceiver>> made;  // guarded by logMutex
    // Declared after the lister, the log and the clock, which its hooks use through this, so it is
    // destroyed before them.
    std::unique_ptr<Hub> hub;
    HubHooks::MakeToken makeToken;  // empty: random tokens
    std::function<void(Origin)> tokenWritten;  // HubHooks::tokenWritten

    // Set makeToken and tokenWritten before this call, which copies them into the hooks. In a
    // second call the new Hub is constructed before the old one is destroyed; reset hub first
    // where the two must not overlap.
    void build(Options options, std::chrono::milliseconds period = std::chrono::hours(1)) {
        HubHooks hooks;
        // Reads the clock anew at each call, so a test moves time simply by storing to nowNs.
        hooks.steadyNowNs = [this] { return nowNs.load(); };
        hooks.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back(line);
        };
        hooks.makeReceiver = [this](Hub&, const std::string& serial) {
            auto rx = std::make_shared<FakeReceiver>(serial);
            std::lock_guard<std::mutex> lock(logMutex);
            made.push_back(rx);
            return rx;
        };
        hooks.passPeriod = period;
        hooks.makeToken = makeToken;
        hooks.tokenWritten = tokenWritten;
        hub = std::make_unique<Hub>(lister, std::move(options), std::move(hooks));
    }
    // Empties the log as it returns it, so a second call gives only newer lines.
    std::vector<std::string> takeLog() {
        std::lock_guard<std::mutex> lock(logMutex);
        return std::move(logLines);
    }
};

}  // namespace sarv::test
