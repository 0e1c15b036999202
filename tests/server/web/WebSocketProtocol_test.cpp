// The WebSocket "/iq" end to end: the harness (service, Hub, web server)
// under the emulated RSP1A, and python3 clients over loopback.
#include <gtest/gtest.h>

#include "server/web/HarnessProcess.h"

namespace sarv::test {
namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class WebSocketProtocol : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(harness.stopCleanly(), ""); }
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }

    // Starts the harness; the test-receivers stand in for the shared receiver.
    void start(std::vector<std::string> args = {}) {
        args.push_back("--test-receivers");
        ASSERT_TRUE(harness.start(args)) << harness.log();
    }

    void expectCase(const std::string& name, const std::string& extra = "") {
        const CommandResult run = runPython("protocol.py", name + " " + harness.ports() + " " + extra);
        EXPECT_EQ(run.code, 0) << name << ":\n" << run.out << "\nserver log:\n" << harness.log();
    }

    HarnessProcess harness;
};

TEST_F(WebSocketProtocol, HelloDevicesAndPings) {
    start();
    for (const char* name : {"hello_devices", "ping_frames", "server_ping"}) expectCase(name);
}

TEST_F(WebSocketProtocol, CloseCodesAndReasons) {
    start();
    expectCase("close_codes");
    expectCase("binary_continuation");
    EXPECT_EQ(harness.stop(), 0) << harness.log();
}

// Reserved bits without an extension, unmasked frames, control frames over
// 125 bytes or in fragments: close 1002, through a raw socket client.
TEST_F(WebSocketProtocol, ProtocolErrorsFailTheConnectionWith1002) {
    start();
    expectCase("protocol_errors");
    EXPECT_EQ(harness.stop(), 0) << harness.log();
}

// What a page can make the server log at will comes out once in 10 s: 20
// refused Origins, 20 refused channel lists and 20 hellos without the token
// (the first hello of a session is logged as ever).
TEST_F(WebSocketProtocol, LinesAPageCanDriveAreThrottled) {
    start({"--token", "s3cret"});
    expectCase("log_floods");
    ASSERT_EQ(harness.stop(), 0) << harness.log();
    const std::string log = harness.log();
    EXPECT_EQ(count(log, "WebSocket from another site's page refused (Origin https://elsewhere.example)"), 1u) << log;
    EXPECT_EQ(count(log, ": channels refused: no list"), 1u) << log;
    // The session's first hello, then the first repeated one.
    EXPECT_EQ(count(log, ": listening only (no token)"), 2u) << log;
}

TEST_F(WebSocketProtocol, AdmissionRefusedWith4005) {
    start({"--lan-max-users", "1"});
    expectCase("server_full");
    EXPECT_TRUE(harness.waitForLog(": 127.0.0.1: server full: 1 of 1 users from this network"))
        << harness.log();
}

TEST_F(WebSocketProtocol, TimeOutsShutTheSocketWithoutACloseFrame) {
    start();
    for (const char* name : {"no_hello", "silence"}) {
        expectCase(name);
    }
    const std::string log = harness.log();
    size_t closing = 0;
    for (size_t at = log.find("127.0.0.1 timed out: closing"); at != std::string::npos;
         at = log.find("127.0.0.1 timed out: closing", at + 1)) {
        ++closing;
    }
    EXPECT_EQ(closing, 2u) << log;
    EXPECT_NE(log.find("disconnected (timed out) after 11 s"), std::string::npos) << log;
    EXPECT_NE(log.find("disconnected (timed out) after 31 s"), std::string::npos) << log;
}

TEST_F(WebSocketProtocol, APageThatNeverReadsIsEnded) {
    start();
    expectCase("not_reading");
    EXPECT_TRUE(harness.waitForLog("127.0.0.1 not reading: closing")) << harness.log();
    EXPECT_TRUE(harness.waitForLog("disconnected (not reading)")) << harness.log();
}

TEST_F(WebSocketProtocol, CallsAndTheirReplies) {
    start({"--device", "1000AB1234"});
    expectCase("calls");
}

TEST_F(WebSocketProtocol, MarginsBelowTheOriginsHighestQuality) {
    start();
    expectCase("margins", "20");
    ASSERT_EQ(harness.stop(), 0);
    HarnessProcess lossless;
    ASSERT_TRUE(lossless.start({"--max-margin", "0"})) << lossless.log();
    const CommandResult run = runPython("protocol.py", "margins " + lossless.ports() + " 0");
    EXPECT_EQ(run.code, 0) << run.out << lossless.log();
    EXPECT_EQ(lossless.stopCleanly(), "");
}

// The client measures the harness while its frames are pending (its
// mappings and resident memory, through /proc).
TEST_F(WebSocketProtocol, FramesDeclaringAGigabyteReserveNothing) {
    start();
    expectCase("big_frames", std::to_string(harness.pid()));
    EXPECT_TRUE(harness.waitForLog("websocket frame too big; closing connection")) << harness.log();
}

TEST_F(WebSocketProtocol, SilentUpgradesLeaveWorkersForPages) {
    start();
    expectCase("silent_upgrades");
    EXPECT_TRUE(harness.waitForLog("WebSocket refused: 56 are open")) << harness.log();
    EXPECT_EQ(harness.stop(), 0) << harness.log();
}


TEST_F(WebSocketProtocol, FiftyPagesAtRandomThenAStopWithPagesConnected) {
    start();
    const CommandResult run = runPython("soak.py", harness.ports() + " 7");
    EXPECT_EQ(run.code, 0) << run.out << "\nserver log:\n" << harness.log();
    EXPECT_EQ(harness.stop(), 0) << harness.log();
    const std::string log = harness.log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    // Every session ended, and said so.
    EXPECT_GE(count(log, ": connected from "), 300u);
    EXPECT_EQ(count(log, ": connected from "), count(log, " disconnected (")) << log;
}

}  // namespace
}  // namespace sarv::test
