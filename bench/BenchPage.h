// A page for the session benchmarks: a connection that counts the replies a
// page waits for (and lets a benchmark look at every other text message), and
// the page's call sequence over it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "server/session/Session.h"

namespace vs_bench {

class BenchLink : public sarv::SessionLink {
public:
    BenchLink() {
        peer_.known = true;
        peer_.remoteAddress = "192.0.2.1";
        peer_.remotePort = 40000;
        peer_.serverPort = 8073;
    }
    const sarv::PeerInfo& peer() const override { return peer_; }
    int writeMessage(sarv::WsOpcode opcode, const char* data, size_t length) final {
        if (opcode == sarv::WsOpcode::Text) {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string text(data, length);
            if (text.rfind("{\"type\":\"reply\"", 0) == 0) ++replies_;
            onText(text);
            changed_.notify_all();
        }
        return static_cast<int>(length) + 2;
    }
    void waitReplies(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return replies_ >= n; });
    }

protected:
    // Every text message, under mutex_; changed_ is notified after it.
    virtual void onText(const std::string&) {}

    std::mutex mutex_;
    std::condition_variable changed_;

private:
    sarv::PeerInfo peer_;
    int replies_ = 0;  // guarded by mutex_
};

template <typename Link>
struct BenchPage {
    Link* link = nullptr;
    std::unique_ptr<sarv::Session> session;
    int calls = 0;
    void send(const std::string& text) { (void)session->onFrame(0x81, text.data(), text.size()); }
    void call(const std::string& fields) {
        send("{\"type\":\"call\",\"id\":" + std::to_string(++calls) + "," + fields + "}");
        link->waitReplies(calls);
    }
};

}  // namespace vs_bench
