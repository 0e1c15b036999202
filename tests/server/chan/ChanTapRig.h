// A tap driven the way a session drives it: each block polled, counted and
// fed through the tuner's stage, with an injected clock and the session's
// queue, and the channel packets decoded per channel id.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/PacketDecoder.h"
#include "server/chan/ChanTap.h"
#include "server/text/Json.h"

namespace sarv {
namespace chan_test {

struct Rig {
    double rateHz = 2'000'000.0;
    double centreHz = 100'000'000.0;
    int64_t nowNs = 1'000'000'000;
    ChanStage stage;
    std::mutex queueLock;
    std::deque<std::string> queue;
    std::atomic<uint32_t> streams{0};
    // With tickNs set, every reading of the clock in a block's poll after its
    // first moves it on by tickNs: the time the tap's work takes.
    int64_t tickNs = 0;
    int reads = 0;
    ChanTap tap{0, &streams, [this] {
                    if (tickNs > 0 && reads++ > 0) nowNs += tickNs;
                    return nowNs;
                }};
    std::map<int, codec_test::WideDecoder> decoders;
    std::map<int, std::vector<std::complex<double>>> samples;  // decoded, per channel id
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
    bool pollQueued = false;  // what the last block's poll said

    Rig() { tap.noteCentre(true, centreHz); }
    ~Rig() { end("stopped"); }

    void end(const char* reason) {
        std::lock_guard<std::mutex> guard(queueLock);
        tap.endAll(queue, reason);
    }

    void request(const std::vector<ChanReq>& list, bool fresh = false) { tap.request(list, fresh, false); }

    void block(const short* i, const short* q, unsigned n, bool rfChanged = false) {
        // No engine ring may fill while a test feeds faster than real time.
        tap.waitDrained();
        const size_t before = queue.size();
        reads = 0;
        pollQueued = tap.poll(rfChanged, queueLock, queue, stage, rateHz);
        EXPECT_EQ(pollQueued, queue.size() != before) << "poll tells whether it queued messages";
        tap.countBlock(n);
        stage.feed(i, q, n);
    }

    void zeros(unsigned n) {
        std::vector<short> z(n, 0);
        block(z.data(), z.data(), n);
    }

    // Every queued message, parsed, in order; the queue is emptied.
    std::vector<JsonValue> messages() {
        std::lock_guard<std::mutex> guard(queueLock);
        std::vector<JsonValue> out;
        for (const std::string& text : queue) {
            JsonValue v;
            EXPECT_TRUE(parseJsonObject(text, v)) << text;
            out.push_back(std::move(v));
        }
        queue.clear();
        return out;
    }

    // Pops packets until channel id holds at least count samples, once the
    // workers have coded everything fed; false when there are not enough.
    bool collect(int id, size_t count) {
        tap.waitDrained();
        while (samples[id].size() < count) {
            if (!popOne()) return false;
        }
        return true;
    }

    bool popOne() {
        int id = -1;
        int length = 0;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            length = tap.popPacket(buffer.data(), static_cast<int>(buffer.size()), &id);
            if (length > 0) tap.noteSent(id, static_cast<size_t>(length));
        }
        if (length <= 0) return false;
        codec_test::WidePacket packet;
        std::string error;
        EXPECT_TRUE(decoders[id].decode(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), packet, error))
            << error;
        for (size_t k = 0; k + 1 < packet.values.size(); k += 2)
            samples[id].emplace_back(static_cast<double>(packet.values[k]), static_cast<double>(packet.values[k + 1]));
        return true;
    }
};

inline std::vector<JsonValue> ofType(const std::vector<JsonValue>& all, const char* type) {
    std::vector<JsonValue> out;
    for (const JsonValue& v : all) {
        if (v.getString("type") == type) out.push_back(v);
    }
    return out;
}

}  // namespace chan_test
}  // namespace sarv
