// A session on a connection the test watches: every frame the session
// writes is recorded; writes can be held or made to fail. The Hub runs on a
// clock the test sets, its thread idle, and makes stand-in receivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/session/FakeSessionReceiver.h"
#include "server/session/Session.h"

namespace sarv::test {

struct Written {
    WsOpcode opcode;
    std::string payload;  // for a raw write, the whole frame
    bool raw = false;
    // A raw write's frames are recorded one by one; those of one write
    // share its number (1, 2, ... in the order of the writes).
    int rawWrite = 0;
};

// The lengths of the whole unmasked frames that one raw write holds, one
// after the other; a piece left over that is no whole frame comes last.
inline std::vector<size_t> frameLengths(const char* data, size_t length) {
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at < length) {
        size_t header = 2, payload = 0;
        if (length - at >= 2) {
            payload = static_cast<unsigned char>(data[at + 1]) & 0x7F;
            if (payload == 126) header = 4;
            if (payload == 127) header = 10;
        }
        if (length - at < header) {
            lengths.push_back(length - at);
            break;
        }
        if (header > 2) {
            payload = 0;
            for (size_t k = 2; k < header; ++k) payload = (payload << 8) | static_cast<unsigned char>(data[at + k]);
        }
        const size_t whole = std::min(header + payload, length - at);
        lengths.push_back(whole);
        at += whole;
    }
    return lengths;
}

// What the session wrote, shared between the link (owned by the session)
// and the test.
class LinkRecord {
public:
    using Match = std::function<bool(const Written&)>;

    void record(Written w) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holdWhen_ && holdWhen_(w)) {
            ++heldWrites_;
            changed_.notify_all();
            // Held until no predicate, or one that no longer matches it, is set.
            changed_.wait(lock, [&] { return !holdWhen_ || !holdWhen_(w); });
        }
        writes_.push_back(std::move(w));
        changed_.notify_all();
    }
    // Writes that match wait until release().
    void holdWhen(Match match) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdWhen_ = std::move(match);
        changed_.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdWhen_ = nullptr;
        changed_.notify_all();
    }
    void setFailing(bool failing) { failing_.store(failing); }
    bool failing() const { return failing_.load(); }

    // Waits (a generous bound) until the writes satisfy the condition.
    bool waitFor(const std::function<bool(const std::vector<Written>&)>& condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return condition(writes_); });
    }
    bool waitForHeld(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return heldWrites_ >= n; });
    }
    std::vector<Written> writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    // How many writes there were so far: a later wait can look from there.
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_.size();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Written& w : writes()) {
            if (w.opcode == WsOpcode::Text) out.push_back(w.payload);
        }
        return out;
    }
    // The close frames written, as (code, reason).
    std::vector<std::pair<int, std::string>> closes() {
        std::vector<std::pair<int, std::string>> out;
        for (const Written& w : writes()) {
            if (w.opcode != WsOpcode::Close || w.payload.size() < 2) continue;
            const int code =
                (static_cast<unsigned char>(w.payload[0]) << 8) | static_cast<unsigned char>(w.payload[1]);
            out.emplace_back(code, w.payload.substr(2));
        }
        return out;
    }
    bool waitForText(const std::string& text) {
        return waitFor([&](const std::vector<Written>& ws) {
            for (const Written& w : ws) {
                if (w.opcode == WsOpcode::Text && w.payload == text) return true;
            }
            return false;
        });
    }
    bool waitForTexts(size_t n) {
        return waitFor([&](const std::vector<Written>& ws) {
            size_t count = 0;
            for (const Written& w : ws) count += w.opcode == WsOpcode::Text;
            return count >= n;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Written> writes_;  // guarded by mutex_
    Match holdWhen_;               // guarded by mutex_
    int heldWrites_ = 0;           // guarded by mutex_
    std::atomic<bool> failing_{false};
};

class FakeLink final : public SessionLink {
public:
    FakeLink(std::shared_ptr<LinkRecord> record, PeerInfo peer)
        : record_(std::move(record)), peer_(std::move(peer)) {}
    const PeerInfo& peer() const override { return peer_; }
    // A write fails when failing was set before it began.
    int writeMessage(WsOpcode opcode, const char* data, size_t length) override {
        const bool fail = record_->failing();
        record_->record(Written{opcode, std::string(data, length), false});
        return fail ? -1 : static_cast<int>(length) + 2;
    }
    long writeRaw(const char* data, size_t length) override {
        const bool fail = record_->failing();
        const int number = ++rawWrites_;
        size_t at = 0;
        for (const size_t frame : frameLengths(data, length)) {
            record_->record(Written{WsOpcode::Binary, std::string(data + at, frame), true, number});
            at += frame;
        }
        return fail ? -1 : static_cast<long>(length);
    }
    // Recorded as one raw write of the pieces put together.
    long writeGathered(const WritePiece* pieces, size_t count) override {
        std::string joined;
        for (size_t i = 0; i < count; ++i) joined.append(pieces[i].data, pieces[i].length);
        return writeRaw(joined.data(), joined.size());
    }

private:
    std::shared_ptr<LinkRecord> record_;
    std::atomic<int> rawWrites_{0};
    PeerInfo peer_;
};

inline PeerInfo peerAt(const std::string& address, const std::string& cfConnectingIp = "") {
    PeerInfo peer;
    peer.known = true;
    peer.remoteAddress = address;
    peer.remotePort = 40000;
    peer.serverPort = 8073;
    peer.cfConnectingIp = cfConnectingIp;
    return peer;
}

constexpr int kFinalText = 0x81;
constexpr int64_t kSecond = 1'000'000'000;

struct SessionRig {
    FakeLister lister;
    CallGate gate;
    std::atomic<int64_t> nowNs{1'000'000'000'000};
    std::atomic<bool> receiversGivenUp{false};
    std::mutex madeMutex;
    std::vector<std::shared_ptr<FakeSessionReceiver>> made;  // guarded by madeMutex
    std::unique_ptr<Hub> hub;
    std::shared_ptr<LinkRecord> link = std::make_shared<LinkRecord>();
    std::unique_ptr<Session> session;

    void buildHub(Options options = {}) {
        lister.set({receiver("1000AB1234", 255, "RSP1A")});
        HubHooks hooks;
        hooks.steadyNowNs = [this] { return nowNs.load(); };
        hooks.log = [](const std::string&) {};
        hooks.makeReceiver = [this](Hub&, const std::string& serial) {
            auto rx = std::make_shared<FakeSessionReceiver>(serial, gate, receiversGivenUp.load());
            std::lock_guard<std::mutex> lock(madeMutex);
            made.push_back(rx);
            return rx;
        };
        hooks.passPeriod = std::chrono::hours(1);
        hub = std::make_unique<Hub>(lister, std::move(options), std::move(hooks));
    }
    // A session of its own on this Hub, registered as the web server does.
    std::unique_ptr<Session> connect(std::shared_ptr<LinkRecord> record, PeerInfo peer) {
        auto s =
            std::make_unique<Session>(*hub, std::make_unique<FakeLink>(std::move(record), std::move(peer)));
        hub->addSession(s.get());
        return s;
    }
    void build(Options options = {}, PeerInfo peer = peerAt("192.0.2.1")) {
        buildHub(std::move(options));
        session = connect(link, std::move(peer));
    }
    ~SessionRig() {
        gate.release();
        link->release();
        end(session);
    }
    void end(std::unique_ptr<Session>& s) {
        if (!s) return;
        s->finish();
        hub->removeSession(s.get());
        s.reset();
    }

    bool text(const std::string& message) {
        return session->onFrame(kFinalText, message.data(), message.size());
    }
    void advance(int64_t ns) { nowNs.fetch_add(ns); }
    // Says hello and waits for the hello and devices answers.
    void hello(const std::string& extra = "") {
        const size_t before = link->texts().size();
        ASSERT_TRUE(text("{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"" + extra + "}"));
        ASSERT_TRUE(link->waitForTexts(before + 2));
    }
    // Sends a call and returns its reply (the next text written).
    std::string call(const std::string& fields) {
        const size_t before = link->texts().size();
        EXPECT_TRUE(text("{\"type\":\"call\"," + fields + "}"));
        EXPECT_TRUE(link->waitForTexts(before + 1));
        const auto texts = link->texts();
        return texts.size() > before ? texts[before] : std::string();
    }
    std::shared_ptr<FakeSessionReceiver> madeReceiver(size_t i) {
        std::lock_guard<std::mutex> lock(madeMutex);
        return i < made.size() ? made[i] : nullptr;
    }
};

}  // namespace sarv::test
