// The page's messages: hello with its protocol, ban, token and admission
// steps, and what happens before and after it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "server/session/SessionRig.h"
#include "support/CaptureStderr.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

// Takes sessions through hello and the messages around it, using real hubs and recording links. A
// hello must name the exact protocol, come from an address that is not banned and find room among
// the users of its network; a refusal closes with a code of its own, 4002, 4003 or 4005, and makes
// onFrame return false. A token decides whether the page may control and lets its holder in beyond
// the user limit. Before hello other messages are ignored without ending the connection; after it
// they are answered or passed to the receiver.
constexpr const char* kHello = "{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"}";

TEST(SessionHello, OnlyTheExactProtocolIsSpoken) {
    // Near misses: a longer name, an empty one, another case, values that are not strings, and a
    // trailing space. None may pass by prefix, by folding case or by trimming.
    const char* protocols[] = {"\"vantrel-iqx\"", "\"\"", "\"VANTREL-IQ\"", "1", "null", "\"vantrel-iq \""};
    for (const char* protocol : protocols) {
        SessionRig rig;
        rig.build();
        EXPECT_FALSE(rig.text(std::string("{\"type\":\"hello\",\"protocol\":") + protocol + "}")) << protocol;
        EXPECT_EQ(rig.link->closes(), (std::vector<std::pair<int, std::string>>{{4002, "unknown protocol"}}))
            << protocol;
        EXPECT_FALSE(rig.session->helloDone());
    }
    // A hello without a protocol is refused as well, not taken as the default.
    SessionRig rig;
    rig.build();
    EXPECT_FALSE(rig.text("{\"type\":\"hello\"}"));
}

TEST(SessionHello, AnswersHelloThenDevicesBehindWhatWasQueued) {
    SessionRig rig;
    rig.build();
    // Before hello only hello counts; text that is not one object is ignored.
    for (const char* ignored :
         {"{\"type\":\"ping\",\"t\":5}", "{\"type\":\"call\",\"id\":1,\"fn\":\"GetDevices\"}", "[1]",
          "{\"type\":\"hello\"} x", "not json", "{"}) {
        // The hello followed by "x" has no protocol, yet it is ignored rather than refused with
        // 4002: the whole text must be one object before its type is looked at.
        EXPECT_TRUE(rig.text(ignored)) << ignored;
    }
    rig.session->queueText("{\"type\":\"first\"}");
    // White space around the object is allowed, unlike other trailing text.
    ASSERT_TRUE(rig.text(std::string(" \t\r\n") + kHello + "\n"));
    ASSERT_TRUE(rig.link->waitForTexts(3));
    // A copy of the list, so the hello repeated below does not change what is compared here.
    const auto texts = rig.link->texts();
    EXPECT_EQ(texts[0], "{\"type\":\"first\"}");
    EXPECT_EQ(
        texts[1],
        "{\"type\":\"hello\",\"protocol\":\"vantrel-iq\",\"version\":1,\"server\":\"vantrel-sarv 3.15.2-48\","
        "\"max_margin\":10,\"features\":[\"channels\",\"spectrum\",\"shared\"]}");
    // rfind from position 0 tests for a prefix only, leaving the rest of the device list open.
    EXPECT_EQ(texts[2].rfind("{\"type\":\"devices\",\"devices\":[{\"serial\":\"1000AB1234\"", 0), 0u)
        << texts[2];
    // The early ping and call were dropped, not kept for after hello: an answer to either would be
    // a fourth text.
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_TRUE(rig.session->helloDone());
    // A repeated hello answers again and is not admitted twice.
    rig.hello();
    // Index 0 counts the users of this network, the origin of the rig's default peer.
    EXPECT_EQ(rig.hub->admission().admitted[0], 1);
}

TEST(SessionHello, MaxMarginOfTheOrigin) {
    const struct {
        double level;
        // Levels other than 0 are kept within 10 to 60, so 8 is told as 10 and 75 as 60; 0 is told
        // as a word, not a number.
        const char* text;
    } cases[] = {{0, "\"lossless\""}, {8, "10"}, {26, "26"}, {75, "60"}};
    for (const auto& c : cases) {
        SessionRig rig;
        Options options;
        options.maxMargin = {c.level, 10};
        rig.build(options);
        rig.hello();
        // The comma ends the number, so that 10 could not match the start of 100.
        EXPECT_NE(rig.link->texts()[0].find(std::string("\"max_margin\":") + c.text + ","), std::string::npos)
            << c.level << ": " << rig.link->texts()[0];
    }
}

TEST(SessionHello, TokensDecideWhoMayControl) {
    struct Case {
        const char* what;
        const char* lanToken;
        const char* auth;  // the hello's "auth" member, or empty for none
        bool holder;
        bool mayControl;
        const char* logged;  // the listening-only reason, or null for no line
    };
    // Holding the token and being allowed to control are separate: where no token is needed the
    // page controls without being a holder. The right token under another scheme counts as no
    // token at all, and "s3cre" shows that a matching prefix is not enough.
    const Case cases[] = {
        {"the token", "s3cret", ",\"auth\":{\"scheme\":\"token\",\"token\":\"s3cret\"}", true, true, nullptr},
        {"another scheme", "s3cret", ",\"auth\":{\"scheme\":\"bearer\",\"token\":\"s3cret\"}", false, false,
         "listening only (no token)"},
        {"a wrong token", "s3cret", ",\"auth\":{\"scheme\":\"token\",\"token\":\"s3cre\"}", false, false,
         "listening only (not the token)"},
        {"no auth", "s3cret", "", false, false, "listening only (no token)"},
        {"no token needed", "", "", false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        Options options;
        options.lanToken = c.lanToken;
        const std::string log = vs_test::captureStderr([&] {
            rig.build(options);
            rig.hello(c.auth);
        });
        EXPECT_EQ(rig.session->tokenHolder(), c.holder);
        EXPECT_EQ(Session::mayControl(rig.session.get()), c.mayControl);
        if (c.logged) {
            EXPECT_NE(log.find(": 192.0.2.1: " + std::string(c.logged)), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("listening only"), std::string::npos) << log;
        }
    }
    // mayControl is static and accepts null, for which the answer is no.
    EXPECT_FALSE(Session::mayControl(nullptr));
}

TEST(SessionHello, BlockedAddressesAndFullServersAreClosed) {
    vs_test::TempDir state;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the hub is built on the directory.
    std::ofstream(state.path() + "/bans.json") << "{\"bans\":[{\"ip\":\"192.0.2.7\",\"until\":0}]}\n";
    {
        SessionRig rig;
        Options options;
        options.stateDir = state.path();
        // Starts as true, so the check below passes only if the hello was really refused.
        bool answer = true;
        const std::string log = vs_test::captureStderr([&] {
            // The IPv4-mapped form of the banned address must match the plain one in the file, and
            // the log names the plain form.
            rig.build(options, peerAt("::ffff:192.0.2.7"));
            answer = rig.text(kHello);
        });
        EXPECT_FALSE(answer);
        EXPECT_EQ(rig.link->closes(), (std::vector<std::pair<int, std::string>>{{4003, "blocked"}}));
        EXPECT_NE(log.find(": 192.0.2.7 is blocked\n"), std::string::npos) << log;
    }
    SessionRig rig;
    Options options;
    options.lanMaxUsers = 1;
    options.lanToken = "s3cret";
    rig.build(options);
    rig.hello();  // a listener: admitted, the one user of this network
    // The second page has a link of its own, so its close is not mixed with the first page's
    // writes.
    auto other = std::make_shared<LinkRecord>();
    auto second = rig.connect(other, peerAt("192.0.2.2"));
    const std::string log =
        vs_test::captureStderr([&] { EXPECT_FALSE(second->onFrame(kFinalText, kHello, strlen(kHello))); });
    EXPECT_EQ(
        other->closes(),
        (std::vector<std::pair<int, std::string>>{{4005, "server full: 1 of 1 users from this network"}}));
    EXPECT_NE(log.find(": 192.0.2.2: server full: 1 of 1 users from this network\n"), std::string::npos)
        << log;
    EXPECT_FALSE(second->admitted());
    // Ending a session that was never admitted must not free a place: the count of 2 below is the
    // listener and the token holder.
    rig.end(second);
    // A token holder is let in beyond the limit.
    auto holderLink = std::make_shared<LinkRecord>();
    auto holder = rig.connect(holderLink, peerAt("192.0.2.3"));
    const std::string withToken =
        "{\"type\":\"hello\",\"protocol\":\"vantrel-iq\",\"auth\":{\"scheme\":\"token\","
        "\"token\":\"s3cret\"}}";
    EXPECT_TRUE(holder->onFrame(kFinalText, withToken.data(), withToken.size()));
    EXPECT_TRUE(holder->admitted());
    // Holders are counted although the limit of 1 does not stop them.
    EXPECT_EQ(rig.hub->admission().admitted[0], 2);
    rig.end(holder);
    // An admitted session gives its place back when it ends.
    EXPECT_EQ(rig.hub->admission().admitted[0], 1);
}

TEST(SessionPeer, TheTunnelsSideNamesTheClient) {
    struct Case {
        const char* what;
        bool tunnelOn;
        const char* cf;
        const char* peerText;
        const char* client;
        Origin origin;
    };
    // The header names the client whether or not the tunnel is on, but the origin is the tunnel
    // only when it is on and the header is present. With the tunnel off, the same request counts
    // as this network's.
    const Case cases[] = {
        {"through the tunnel", true, "203.0.113.9", "203.0.113.9 (through 127.0.0.1)", "203.0.113.9",
         Origin::Tunnel},
        {"tunnel off", false, "203.0.113.9", "203.0.113.9 (through 127.0.0.1)", "203.0.113.9", Origin::Lan},
        {"no header", true, "", "127.0.0.1", "127.0.0.1", Origin::Lan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        Options options;
        options.tunnel = c.tunnelOn;
        options.maxMargin = {20, 13};
        rig.build(options, peerAt("127.0.0.1", c.cf));
        EXPECT_EQ(rig.session->peerText(), c.peerText);
        EXPECT_EQ(rig.session->clientAddress(), c.client);
        EXPECT_EQ(rig.session->origin(), c.origin);
        // maxMargin holds this network's limit first and the tunnel's second, so a wrong origin
        // would also give the page the wrong quality.
        EXPECT_EQ(rig.session->margin(), c.origin == Origin::Tunnel ? 13 : 20);
    }
    // Without request information the peer is "?" and the origin this network.
    SessionRig rig;
    rig.build({}, PeerInfo{});
    EXPECT_EQ(rig.session->peerText(), "?");
    EXPECT_EQ(rig.session->clientAddress(), "");
    EXPECT_EQ(rig.session->origin(), Origin::Lan);
}

TEST(SessionMessages, AfterHelloPingsAndFreshAndTuning) {
    SessionRig rig;
    rig.build();
    rig.hello();
    EXPECT_TRUE(rig.text("{\"type\":\"ping\",\"t\":5}"));
    EXPECT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":5}"));
    // A ping without t is answered with 0, and a fraction comes back unrounded.
    EXPECT_TRUE(rig.text("{\"type\":\"ping\"}"));
    EXPECT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":0}"));
    EXPECT_TRUE(rig.text("{\"type\":\"ping\",\"t\":0.5}"));
    EXPECT_TRUE(rig.link->waitForText("{\"type\":\"pong\",\"t\":0.5}"));
    // Without a receiver "tuning" goes nowhere; with one it reaches it.
    EXPECT_TRUE(rig.text("{\"type\":\"tuning\",\"dial\":1e6,\"mode\":2,\"bw\":1e4}"));
    // Selecting a device makes the receiver that the next tuning message needs.
    EXPECT_NE(rig.call("\"id\":1,\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\"").find("\"err\":0"),
              std::string::npos);
    EXPECT_TRUE(rig.text("{\"type\":\"tuning\",\"dial\":1e6,\"mode\":2,\"bw\":1e4}"));
    // Exactly one: the tuning sent before there was a receiver was dropped, not kept and delivered
    // late.
    EXPECT_EQ(rig.madeReceiver(0)->tunings.load(), 1);
    for (const char* odd : {"{\"type\":\"fresh\",\"tuner\":2}", "{\"type\":\"fresh\",\"tuner\":0.5}",
                            "{\"type\":\"channels\",\"tuner\":0,\"list\":[]}", "{\"type\":\"unknown\"}",
                            "{\"type\":\"spectrum\",\"tuner\":0}", "{\"type\":\"zoom\"}"}) {
        // Odd values, missing members and unknown types must not end the connection; onFrame still
        // asks for more.
        EXPECT_TRUE(rig.text(odd)) << odd;
    }
}

}  // namespace
}  // namespace sarv::test
