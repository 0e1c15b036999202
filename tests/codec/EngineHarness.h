// Helpers that drive a caller-driven engine and decode what it queued.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "codec/Engine.h"
#include "codec/PacketDecoder.h"

namespace codec_test {

// Splits interleaved I, Q values into the two separate arrays that pushIq16 takes. An odd value at
// the end is left out, since the frame count is rounded down.
inline void push16(iqpush::Engine& e, const std::vector<int16_t>& iq) {
    const size_t frames = iq.size() / 2;
    std::vector<int16_t> i(frames), q(frames);
    for (size_t f = 0; f < frames; ++f) {
        i[f] = iq[2 * f];
        q[f] = iq[2 * f + 1];
    }
    // Pushed in the sizes a stream callback would use.
    for (size_t at = 0; at < frames; at += 8192) {
        // The last piece takes what remains: 20,000 frames go in as 8192, 8192 and 3616.
        const int n = static_cast<int>(std::min<size_t>(8192, frames - at));
        e.pushIq16(i.data() + at, q.data() + at, n);
    }
}

inline std::vector<std::vector<uint8_t>> popAll(iqpush::Engine& e, iqpush::Stats* stats = nullptr) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buf(16);
    for (;;) {
        // A negative result is the size needed, negated, and leaves the packet queued, so the same
        // packet can be popped again once the buffer has grown.
        int n = e.popPacket(buf.data(), static_cast<int>(buf.size()), stats);
        if (n < 0) {
            buf.resize(static_cast<size_t>(-n));
            n = e.popPacket(buf.data(), static_cast<int>(buf.size()), stats);
        }
        // Zero means the queue is empty; stats then holds the figures of this last call.
        if (n <= 0) {
            break;
        }
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
}

struct DecodedStream {
    std::vector<int32_t> values;   // interleaved I, Q
    std::vector<Packet> packets;   // headers (values stripped)
};

inline DecodedStream decode16(const std::vector<std::vector<uint8_t>>& packets) {
    DecodedStream s;
    // One decoder takes all packets in order, because its predictor carries over from packet to
    // packet.
    PacketDecoder dec;
    std::string err;
    for (const auto& p : packets) {
        Packet pk;
        // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(dec.decode(p, pk, err)) << err;
        s.values.insert(s.values.end(), pk.values.begin(), pk.values.end());
        pk.values.clear();
        pk.coded.clear();
        s.packets.push_back(pk);
    }
    return s;
}

inline std::vector<int64_t> decodeWide(const std::vector<std::vector<uint8_t>>& packets,
                                       std::vector<WidePacket>* headers = nullptr) {
    std::vector<int64_t> v;
    WideDecoder dec;
    std::string err;
    for (const auto& p : packets) {
        WidePacket w;
        EXPECT_TRUE(dec.decode(p, w, err)) << err;
        v.insert(v.end(), w.values.begin(), w.values.end());
        // Headers are appended to what the caller's vector already holds, with their values
        // emptied.
        if (headers != nullptr) {
            w.values.clear();
            headers->push_back(w);
        }
    }
    return v;
}

}  // namespace codec_test
