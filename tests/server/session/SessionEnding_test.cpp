// How sessions end: the watchdog's time-outs, pages that do not read,
// requested closes, the send thread's pings and its last flush, and the end
// line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "server/session/SessionRig.h"
#include "support/CaptureStderr.h"

namespace sarv::test {
namespace {

bool isText(const Written& w, const std::string& text) {
    return w.opcode == WsOpcode::Text && w.payload == text;
}

TEST(SessionWatchdog, HelloAndSilenceTimeOuts) {
    struct Case {
        const char* what;
        bool hello;
        int64_t after;
        const char* verdict;
    };
    const Case cases[] = {
        {"no hello, 9.9 s", false, 9'900'000'000, nullptr},
        {"no hello, 10 s", false, 10 * kSecond, "timed out"},
        {"hello, 29.9 s silent", true, 29'900'000'000, nullptr},
        {"hello, 30 s silent", true, 30 * kSecond, "timed out"},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        rig.build();
        if (c.hello) rig.hello();
        rig.advance(c.after);
        const char* verdict = rig.session->watchdog(rig.nowNs.load());
        EXPECT_STREQ(verdict, c.verdict) << c.what;
    }
    // Once ended, the watchdog says nothing more.
    SessionRig rig;
    rig.build();
    rig.advance(40 * kSecond);
    (void)vs_test::captureStderr([&] { rig.session->closeNow("timed out"); });
    EXPECT_EQ(rig.session->watchdog(rig.nowNs.load()), nullptr);
    EXPECT_STREQ(rig.session->killReason(), "timed out");
}

TEST(SessionWatchdog, FailedWritesEndThePageAsNotReading) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->setFailing(true);
    rig.session->queueText("{\"type\":\"lost\"}");
    ASSERT_TRUE(rig.link->waitFor(
        [](const std::vector<Written>& ws) { return isText(ws.back(), "{\"type\":\"lost\"}"); }));
    rig.advance(29 * kSecond);
    (void)rig.session->onFrame(0x8A, "", 0);  // the page still sends
    EXPECT_EQ(rig.session->watchdog(rig.nowNs.load()), nullptr);
    rig.advance(2 * kSecond);
    (void)rig.session->onFrame(0x8A, "", 0);
    EXPECT_STREQ(rig.session->watchdog(rig.nowNs.load()), "not reading");
    // Nothing but a requested close is written after a failed write.
    const size_t before = rig.link->writes().size();
    rig.session->queueText("{\"type\":\"after\"}");
    rig.session->requestClose(4004, "disconnected by the server");
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& ws) { return ws.size() > before; }));
    const auto writes = rig.link->writes();
    EXPECT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back().opcode, WsOpcode::Close);
}

TEST(SessionQueues, TheTextMessageBeyond4096EndsThePage) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->holdWhen([](const Written& w) { return isText(w, "{\"n\":0}"); });
    rig.session->queueText("{\"n\":0}");
    ASSERT_TRUE(rig.link->waitForHeld(1));
    std::string log = vs_test::captureStderr([&] {
        for (int i = 1; i <= 4096; ++i) rig.session->queueText("{\"n\":" + std::to_string(i) + "}");
    });
    EXPECT_EQ(rig.session->killReason(), nullptr);
    EXPECT_EQ(log, "");
    log = vs_test::captureStderr([&] { rig.session->queueText("{\"n\":4097}"); });
    EXPECT_STREQ(rig.session->killReason(), "not reading");
    EXPECT_EQ(log, "vantrel-sarv: session " + std::to_string(rig.session->id()) +
                       ": 192.0.2.1 not reading: closing\n");
}

TEST(SessionClose, TheFirstRequestedCodeIsTheOneWritten) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->holdWhen([](const Written& w) { return isText(w, "{\"type\":\"busy\"}"); });
    rig.session->queueText("{\"type\":\"busy\"}");
    ASSERT_TRUE(rig.link->waitForHeld(1));
    rig.session->requestClose(4004, "disconnected by the server");
    rig.session->requestClose(4003, "blocked");
    const std::string log = vs_test::captureStderr([&] {
        rig.link->release();
        ASSERT_TRUE(rig.link->waitFor(
            [](const std::vector<Written>& ws) { return ws.back().opcode == WsOpcode::Close; }));
        rig.session->finish();
    });
    EXPECT_EQ(rig.link->closes(),
              (std::vector<std::pair<int, std::string>>{{4004, "disconnected by the server"}}));
    EXPECT_STREQ(rig.session->killReason(), "disconnected by the server");
    const std::string id = std::to_string(rig.session->id());
    EXPECT_NE(log.find("session " + id + ": 192.0.2.1 disconnected by the server: closing\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("session " + id + ": 192.0.2.1 disconnected (disconnected by the server) after 0 s\n"),
              std::string::npos)
        << log;
}

TEST(SessionClose, FinishingTwiceLogsOneEndLine) {
    SessionRig rig;
    rig.build();
    rig.advance(61 * kSecond + 500'000'000);
    const std::string log = vs_test::captureStderr([&] {
        rig.session->finish();
        rig.session->finish();
    });
    EXPECT_EQ(log, "vantrel-sarv: session " + std::to_string(rig.session->id()) +
                       ": 192.0.2.1 disconnected (closed) after 1 min 1 s\n");
}

TEST(SessionClose, DurationTexts) {
    const struct {
        int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0 s"},
        {59'900'000'000, "59 s"},
        {60 * kSecond, "1 min 0 s"},
        {3599 * kSecond, "59 min 59 s"},
        {3600 * kSecond, "1 h 0 min"},
        {(26 * 3600 + 61) * kSecond, "26 h 1 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(durationText(c.ns), c.text) << c.ns;
}

TEST(SessionSend, PingsEveryTenSeconds) {
    SessionRig rig;
    rig.build();
    rig.hello();
    auto pings = [](const std::vector<Written>& ws) {
        int n = 0;
        for (const Written& w : ws) n += w.opcode == WsOpcode::Ping && w.payload.empty();
        return n;
    };
    rig.advance(9 * kSecond);
    rig.session->queueText("{\"type\":\"mark\"}");  // a pass that must not ping
    ASSERT_TRUE(rig.link->waitForText("{\"type\":\"mark\"}"));
    EXPECT_EQ(pings(rig.link->writes()), 0);
    rig.advance(1 * kSecond);
    EXPECT_TRUE(rig.link->waitFor([&](const std::vector<Written>& ws) { return pings(ws) == 1; }));
    rig.advance(10 * kSecond);
    EXPECT_TRUE(rig.link->waitFor([&](const std::vector<Written>& ws) { return pings(ws) == 2; }));
}

// Cases that came from faults found.

// A page that reads nothing blocks the send thread's write; its engines lose
// nothing (it streams nothing), yet it is ended as not reading.
TEST(SessionWatchdog, AWriteBlockedForThirtySecondsIsNotReading) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->holdWhen([](const Written& w) { return isText(w, "{\"type\":\"stuck\"}"); });
    rig.session->queueText("{\"type\":\"stuck\"}");
    ASSERT_TRUE(rig.link->waitForHeld(1));
    rig.advance(29 * kSecond);
    (void)rig.session->onFrame(0x8A, "", 0);
    EXPECT_EQ(rig.session->watchdog(rig.nowNs.load()), nullptr);
    rig.advance(2 * kSecond);
    (void)rig.session->onFrame(0x8A, "", 0);  // the page still sends: no time-out
    EXPECT_STREQ(rig.session->watchdog(rig.nowNs.load()), "not reading");
}

// The send thread's last flush, blocked on a page that reads nothing, must
// not hold the queue lock: the hub thread takes it under the Hub's main lock.
TEST(SessionSend, TheLastFlushWritesWithoutTheQueueLock) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->holdWhen(
        [](const Written& w) { return w.opcode == WsOpcode::Ping || isText(w, "{\"type\":\"last\"}"); });
    rig.advance(10 * kSecond);
    ASSERT_TRUE(rig.link->waitForHeld(1));  // the send thread sits in the ping
    rig.session->queueText("{\"type\":\"last\"}");
    std::future<void> finishing = std::async(std::launch::async, [&] { rig.session->finish(); });
    // Nothing signals that finish() has asked the send thread to stop.
    for (int i = 0; i < 3000 && !rig.session->stopping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(rig.session->stopping());
    // Let the ping go: the thread stops and flushes, and sits in the write of the last text.
    rig.link->holdWhen([](const Written& w) { return isText(w, "{\"type\":\"last\"}"); });
    ASSERT_TRUE(rig.link->waitForHeld(2));
    std::future<void> queueing = std::async(std::launch::async, [&] {
        rig.session->queueText("{\"type\":\"late\"}");
        (void)rig.session->watchdog(rig.nowNs.load());
    });
    EXPECT_EQ(queueing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    rig.link->release();
    finishing.get();
    queueing.get();
}

// A session ended by the server takes no more of what its page sends: the
// worker reads on for as long as a fast page keeps sending, and would
// otherwise answer pings, run calls and write pongs for a page it dropped.
TEST(SessionEnding, AnEndedSessionTakesNoMoreFrames) {
    const struct {
        const char* what;
        int flags;
        std::string payload;
    } frames[] = {
        {"text ping", kFinalText, "{\"type\":\"ping\",\"t\":1}"},
        {"call", kFinalText, "{\"type\":\"call\",\"id\":1,\"fn\":\"GetDevices\"}"},
        {"unknown text", kFinalText, "{\"type\":\"nothing\"}"},
        {"WebSocket ping", 0x89, "abc"},
        {"binary", 0x82, "xyz"},
        {"pong", 0x8A, ""},
    };
    for (const char* reason : {"timed out", "not reading"}) {
        SessionRig rig;
        rig.build();
        rig.hello();
        const size_t before = rig.link->writes().size();
        (void)vs_test::captureStderr([&] { rig.session->closeNow(reason); });
        for (const auto& f : frames) {
            EXPECT_FALSE(rig.session->onFrame(f.flags, f.payload.data(), f.payload.size()))
                << reason << ", " << f.what;
        }
        // The send thread's last flush has written whatever was queued.
        (void)vs_test::captureStderr([&] { rig.session->finish(); });
        EXPECT_EQ(rig.link->writes().size(), before) << reason;
    }
}

// A loopback connection whose server end the session finds as it finds a
// web server connection's socket.
struct LoopbackConnection {
    int listener = -1, page = -1, server = -1;
    int pagePort = 0, serverPort = 0;

    static int portOf(int fd, bool peer) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                             : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return got == 0 ? ntohs(address.sin_port) : 0;
    }

    bool open() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        if (listen(listener, 1) != 0) return false;
        address.sin_port = htons(static_cast<uint16_t>(portOf(listener, false)));
        page = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (page < 0) return false;
        if (connect(page, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        pagePort = portOf(page, false);
        serverPort = portOf(server, false);
        return server >= 0;
    }
    ~LoopbackConnection() {
        for (int fd : {server, page, listener}) {
            if (fd >= 0) close(fd);
        }
    }
};

// A page dropped without a close frame must find its connection reset when
// the web server lets the socket go. An orderly close left the kernel's
// socket waiting on the page for a minute: a page blocked in a send (its
// window shut since the read side was shut down) kept waiting, with the
// server long done with the session.
TEST(SessionEnding, APageDroppedWithoutACloseFrameIsResetWhenTheSocketCloses) {
    for (const char* reason : {"not reading", "timed out"}) {
        LoopbackConnection connection;
        ASSERT_TRUE(connection.open()) << strerror(errno);
        SessionRig rig;
        rig.buildHub();
        PeerInfo peer = peerAt("127.0.0.1");
        peer.remotePort = connection.pagePort;
        peer.serverPort = connection.serverPort;
        rig.session = rig.connect(rig.link, peer);

        (void)vs_test::captureStderr([&] { rig.session->closeNow(reason); });
        // The worker reads until the end shows, then the web server closes
        // the socket.
        char sink[256];
        ASSERT_EQ(recv(connection.server, sink, sizeof sink, 0), 0) << strerror(errno);
        close(connection.server);
        connection.server = -1;

        // Not half open: the page's socket is hung up and its send fails.
        pollfd watch{connection.page, 0, 0};
        ASSERT_EQ(poll(&watch, 1, 30'000), 1) << reason << ": the page's connection stays half open";
        EXPECT_TRUE(watch.revents & POLLHUP) << reason;
        const char byte = 'p';
        EXPECT_LT(send(connection.page, &byte, 1, MSG_NOSIGNAL), 0) << reason;
    }
}

}  // namespace
}  // namespace sarv::test
