// Frames from the page: text assembly and its limit, control frames, and
// binary messages ignored whole.
#include <gtest/gtest.h>

#include "server/session/SessionRig.h"

namespace sarv::test {
namespace {

// Feeds raw frames to Session::onFrame and judges the session by the return value, true to read on
// and false to end the connection, and by what it writes to the recording link. The flags are the
// first byte of a WebSocket frame: FIN in the top bit, then three reserved bits, then the opcode
// in the low four. A message may span several calls, so the session keeps state between them, and
// a case that must not affect the next gets a rig of its own. Text answers come from the send
// thread, so the tests wait for them.
constexpr int kFin = 0x80;

// A ping message of exactly size bytes.
std::string pingOfSize(size_t size, int t) {
    const std::string head = "{\"type\":\"ping\",\"t\":" + std::to_string(t) + ",\"pad\":\"";
    // The padding fills what the head and the two closing bytes leave: for 65,536 bytes and t 7
    // the head takes 28, so 65,506 x's follow. A size below the head plus 2 would wrap around in
    // size_t, so callers must ask for at least that.
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(SessionFrames, TextMessagesUpTo64KiBWholeOrInFragments) {
    struct Case {
        const char* what;
        std::vector<size_t> fragments;  // sizes of the frames of one message
        bool handled;                   // false: close 1009 at the last frame
    };
    const Case cases[] = {
        {"65,536 in one frame", {65536}, true},
        {"65,536 in four", {20000, 20000, 20000, 5536}, true},
        {"65,537 in one frame", {65537}, false},
        {"40,000 + 30,000", {40000, 30000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        rig.build();
        rig.hello();
        size_t total = 0;
        for (size_t n : c.fragments) total += n;
        const std::string message = pingOfSize(total, 7);
        size_t at = 0;
        bool last = true;
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            const bool final = i + 1 == c.fragments.size();
            // The first frame carries opcode 1 (text), later ones 0 (continuation), and the last
            // one FIN: four fragments give 0x01, 0x00, 0x00, 0x80, a single frame 0x81.
            const int flags = (final ? kFin : 0) | (i == 0 ? 1 : 0);
            last = rig.session->onFrame(flags, message.data() + at, c.fragments[i]);
            at += c.fragments[i];
            if (!final) {
                // The 40,000 bytes of the last case pass here, as the limit is exceeded only when
                // the second frame makes it 70,000.
                EXPECT_TRUE(last);
            }
        }
        EXPECT_EQ(last, c.handled);
        if (c.handled) {
            // The t of the padded message comes back, so the session has parsed the assembled
            // whole.
            EXPECT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":7}"));
        } else {
            EXPECT_EQ(rig.link->closes(),
                      (std::vector<std::pair<int, std::string>>{{1009, "message too big"}}));
        }
    }
}

TEST(SessionFrames, ControlFramesAndIgnoredOpcodes) {
    SessionRig rig;
    rig.build();
    for (int round = 0; round < 2; ++round) {  // before and after hello
        EXPECT_TRUE(rig.session->onFrame(kFin | 9, "abc", 3));
        EXPECT_TRUE(rig.link->waitFor([](const std::vector<Written>& ws) {
            int pongs = 0;
            for (const Written& w : ws) pongs += w.opcode == WsOpcode::Pong && w.payload == "abc";
            return pongs >= 1;
        }));
        if (round == 0) rig.hello();
    }
    // The length is passed apart from the data, so the zero byte does not cut the payload short.
    EXPECT_TRUE(rig.session->onFrame(kFin | 2, "\x00\x01", 2));
    EXPECT_TRUE(rig.session->onFrame(kFin | 10, "xyz", 3));
    EXPECT_TRUE(rig.session->onFrame(kFin | 3, "", 0));
    // The payload is status code 1000 in network byte order; the page's own close ends the
    // reading.
    EXPECT_FALSE(rig.session->onFrame(kFin | 8, "\x03\xe8", 2));
}

TEST(SessionFrames, EveryFrameCountsAsInput) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.advance(29 * kSecond);
    EXPECT_TRUE(rig.session->onFrame(kFin | 10, "", 0));  // a pong
    rig.advance(2 * kSecond);
    // It is 31 s since hello but 2 s since the pong. Had the pong not counted, the 30 s limit on
    // silence would have passed.
    const char* verdict = rig.session->watchdog(rig.nowNs.load());
    EXPECT_EQ(verdict, nullptr) << verdict;
}

// Cases that came from faults found.

TEST(SessionFrames, ContinuationsOfABinaryMessageNeverReachTheTextBuffer) {
    SessionRig rig;
    rig.build();
    rig.hello();
    // A complete ping in itself, so a continuation wrongly handled as text could be answered with
    // t 9.
    const std::string hidden = "{\"type\":\"ping\",\"t\":9}";
    EXPECT_TRUE(rig.session->onFrame(2, "\x00", 1));                        // binary, more to come
    EXPECT_TRUE(rig.session->onFrame(kFin | 9, "p", 1));                    // a ping between its fragments
    EXPECT_TRUE(rig.session->onFrame(0, hidden.data(), hidden.size()));     // continuation
    EXPECT_TRUE(rig.session->onFrame(kFin, hidden.data(), hidden.size()));  // its last
    EXPECT_TRUE(rig.text("{\"type\":\"ping\",\"t\":10}"));
    // Texts leave in the order they were queued, so once this pong is seen an answer to the
    // earlier frames would be in the list too.
    ASSERT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":10}"));
    for (const std::string& t : rig.link->texts()) EXPECT_EQ(t.find("\"t\":9"), std::string::npos) << t;
    // A text message after the binary one assembles as usual.
    EXPECT_TRUE(rig.session->onFrame(1, "{\"type\":\"ping\",", 15));
    // The 15 bytes before and these 7 make one ping; neither part is valid JSON alone.
    EXPECT_TRUE(rig.session->onFrame(kFin, "\"t\":11}", 7));
    EXPECT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":11}"));
}

// What the WebSocket standard says fails the connection: reserved bits with
// no extension agreed, a control frame over 125 bytes or in fragments. Each
// closes with 1002 and ends the connection, before hello and after; a ping of
// 125 bytes is still answered.
TEST(SessionFrames, ProtocolErrorsCloseWith1002) {
    struct Case {
        const char* what;
        int flags;
        size_t length;
        const char* reason;
    };
    // The opcode's 0x08 bit marks a control frame, so 0x0B falls under the fragment rule although
    // no meaning is assigned to it. The continuation has no FIN either, yet its reserved bits give
    // the reason.
    const Case cases[] = {
        {"text with RSV1", kFin | 0x40 | 1, 16, "reserved bits set"},
        {"binary with RSV2", kFin | 0x20 | 2, 2, "reserved bits set"},
        {"ping with RSV3", kFin | 0x10 | 9, 1, "reserved bits set"},
        {"continuation with all three", 0x70, 4, "reserved bits set"},
        {"ping of 126 bytes", kFin | 9, 126, "control frame over 125 bytes"},
        {"close of 200 bytes", kFin | 8, 200, "control frame over 125 bytes"},
        {"pong of 126 bytes", kFin | 10, 126, "control frame over 125 bytes"},
        {"a ping without FIN", 9, 3, "fragmented control frame"},
        {"a close without FIN", 8, 2, "fragmented control frame"},
        {"a reserved control opcode without FIN", 0x0B, 0, "fragmented control frame"},
    };
    for (bool afterHello : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (afterHello ? " after hello" : " before hello"));
            // Each case ends its connection, so none can share a session.
            SessionRig rig;
            rig.build();
            if (afterHello) rig.hello();
            const std::string payload(c.length, 'p');
            EXPECT_FALSE(rig.session->onFrame(c.flags, payload.data(), payload.size()));
            EXPECT_EQ(rig.link->closes(), (std::vector<std::pair<int, std::string>>{{1002, c.reason}}));
        }
    }
    SessionRig rig;
    rig.build();
    // 125 bytes is the largest payload a control frame may have, and the pong must return all of
    // it.
    const std::string longest(125, 'q');
    EXPECT_TRUE(rig.session->onFrame(kFin | 9, longest.data(), longest.size()));
    EXPECT_TRUE(rig.link->waitFor([&](const std::vector<Written>& ws) {
        for (const Written& w : ws) {
            if (w.opcode == WsOpcode::Pong && w.payload == longest) return true;
        }
        return false;
    }));
    EXPECT_TRUE(rig.link->closes().empty());
}

}  // namespace
}  // namespace sarv::test
