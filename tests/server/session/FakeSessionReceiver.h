// A receiver a session can select, standing in for the shared receiver: it
// takes every page as a member, answers the parameter calls with fixed
// texts, can hold the receiver calls at a gate, and can say it is being
// given up.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "server/session/Session.h"
#include "server/session/SessionReceiver.h"

namespace sarv::test {

// Holds the receiver calls (Init, Update) of every fake receiver while closed.
class CallGate {
public:
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        wake_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    // Waits until n calls wait at the gate (a generous bound, for tests).
    bool waitForWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    bool held_ = false;  // guarded by mutex_
    int waiting_ = 0;    // guarded by mutex_
};

class FakeSessionReceiver : public SessionReceiver {
public:
    FakeSessionReceiver(std::string serial, CallGate& gate, bool givenUp = false)
        : serial_(std::move(serial)), gate_(gate), givenUp_(givenUp) {}

    std::string serial() const override { return serial_; }
    bool beingGivenUp() override { return givenUp_.load(); }
    void refreshControl() override {}
    bool hasMember(const HubSession* session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(members_.begin(), members_.end(), session) != members_.end();
    }
    int memberCount() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(members_.size());
    }
    std::string stateJson() override { return "{\"users\":" + std::to_string(memberCount()) + "}"; }

    JoinResult join(Session* session, const JsonValue&, int* err, std::string* payload,
                    std::string*) override {
        ++joins;
        if (givenUp_.load()) return JoinResult::BeingGivenUp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::find(members_.begin(), members_.end(), session) == members_.end())
                members_.push_back(session);
        }
        *err = 0;
        *payload = ",\"dev\":null,\"a\":null,\"b\":null";
        return JoinResult::Completed;
    }
    void leave(Session* session) override {
        ++leaves;
        std::lock_guard<std::mutex> lock(mutex_);
        members_.erase(std::remove(members_.begin(), members_.end(), session), members_.end());
    }
    std::string takeControl(Session*) override { return {}; }
    int getDeviceParams(Session*, std::string* payload) override {
        *payload = ",\"dev\":null,\"a\":null,\"b\":null";
        return 0;
    }
    int init(Session*, const JsonValue&, std::string*, std::string*) override {
        gate_.pass();
        return 0;
    }
    int update(Session*, const JsonValue&, std::string*, std::string*) override {
        gate_.pass();
        return 0;
    }
    int uninit(Session*) override { return 0; }
    int modelSetting(Session*, const std::string&, std::string* errorText) override {
        *errorText = "not this receiver's setting";
        return 2;
    }
    void onTuning(Session*, unsigned, double, double) override { ++tunings; }

    std::atomic<int> joins{0};
    std::atomic<int> leaves{0};
    std::atomic<int> tunings{0};

private:
    const std::string serial_;
    CallGate& gate_;
    std::atomic<bool> givenUp_;
    std::mutex mutex_;
    std::vector<const HubSession*> members_;  // guarded by mutex_
};

}  // namespace sarv::test
