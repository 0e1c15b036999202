// Token holders, the replacement 30 s after the last holder has gone, and
// page links.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

// The rig's clock and rotateTokens count in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

using vs_test::readText;

// A Hub with a token for each origin and replacement switched on for both, driven by a clock the
// tests set. The directory is declared before the rig so that it outlives the Hub. The token
// callback captures this, so a TokenRig must stay where it was built.
struct TokenRig {
    vs_test::TempDir dir;
    test::HubRig rig;
    std::vector<std::pair<Origin, std::string>> replaced;

    void build(bool withStateDir = true, HubHooks::MakeToken makeToken = {}) {
        // The hook has to be in the rig before rig.build makes the Hub. Left empty, the Hub makes
        // its tokens itself.
        rig.makeToken = std::move(makeToken);
        Options options;
        options.lanToken = "lan-old";
        options.lanRotate = true;
        options.tunnel = true;
        options.tunnelToken = "tun-old";
        options.tunnelRotate = true;
        if (withStateDir) options.stateDir = dir.path();
        // Both files are written even without a state directory in the options, so that a test can
        // check that they were left alone.
        std::ofstream(dir.path() + "/lan-token") << "lan-old\n";
        std::ofstream(dir.path() + "/token") << "tun-old\n";
        rig.build(options);
        rig.hub->setTokenCallback([this](Origin o, const std::string& t) { replaced.push_back({o, t}); });
    }
    // A session that said hello with a token and has now ended.
    void holderEnds(test::FakeSession& s, Origin origin, const std::string& token) {
        // The removal starts the 30 seconds, counted from rig.nowNs at that moment. Presenting the
        // right token first is what makes the session a holder. A failed ASSERT leaves only this
        // helper, not the test calling it.
        rig.hub->addSession(&s);
        ASSERT_TRUE(rig.hub->presentToken(&s, origin, token));
        rig.hub->removeSession(&s);
    }
    void rotateAt(int64_t t) {
        // The clock moves along with the pass, so a holder ending afterwards is timed from t.
        rig.nowNs = t;
        rig.hub->rotateTokens(t);
    }
};

TEST(HubTokens, ReplacesTheTokenThirtySecondsAfterItsLastHolderEnded) {
    TokenRig r;
    r.build();
    const int64_t t0 = r.rig.nowNs;
    test::FakeSession s(1, Origin::Lan);
    r.holderEnds(s, Origin::Lan, "lan-old");
    // The limit is inclusive: nothing happens at 29 s, and the token is replaced at exactly 30 s.
    r.rotateAt(t0 + 29 * kSecond);
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Lan), "lan-old");
    r.rotateAt(t0 + 30 * kSecond);
    const std::string fresh = r.rig.hub->currentToken(Origin::Lan);
    EXPECT_NE(fresh, "lan-old");
    EXPECT_EQ(fresh.size(), 22u);
    EXPECT_EQ(readText(r.dir.path() + "/lan-token"), fresh + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((r.dir.path() + "/lan-token").c_str(), &st), 0);
    // Only the owner may read or write the new file, since it holds the token in plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(r.replaced.size(), 1u);
    EXPECT_EQ(r.replaced[0].first, Origin::Lan);
    EXPECT_EQ(r.replaced[0].second, fresh);
    const auto log = r.rig.takeLog();
    ASSERT_EQ(log.size(), 1u);
    // The line names the file where the new token can be read, and the check below makes sure the
    // token itself stays out of the log.
    EXPECT_EQ(log[0], "the LAN token was used by a session that has ended: replaced (" + r.dir.path() +
                          "/lan-token)");
    EXPECT_EQ(log[0].find(fresh), std::string::npos) << "never log the token";
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Tunnel), "tun-old");
    // Nobody has presented the new token, so no holder has ended and nothing is due, however late
    // the pass.
    r.rotateAt(t0 + 90 * kSecond);
    EXPECT_EQ(r.replaced.size(), 1u) << "armed once, replaced once";
}

TEST(HubTokens, WhatArmsAndWhatCallsOffAReplacement) {
    struct Case {
        const char* what;
        // A plain function pointer, so the scenarios capture nothing and work through the TokenRig
        // alone. Their sessions are locals and must be removed from the Hub before the scenario
        // returns.
        void (*scenario)(TokenRig&);
        bool replaced;
    };
    const Case cases[] = {
        {"the page comes back with the token after 10 s",
         [](TokenRig& r) {
             test::FakeSession a(1, Origin::Lan), b(2, Origin::Lan);
             r.holderEnds(a, Origin::Lan, "lan-old");
             // The first end would be due at 30 s. The return at 10 s calls that off, so the pass
             // at 70 s finds a live holder and replaces nothing.
             r.rig.nowNs += 10 * kSecond;
             r.rig.hub->addSession(&b);
             ASSERT_TRUE(r.rig.hub->presentToken(&b, Origin::Lan, "lan-old"));
             r.rotateAt(r.rig.nowNs + 60 * kSecond);
             r.rig.hub->removeSession(&b);  // re-arms from here on, due later
         },
         false},
        {"another holder is still connected",
         [](TokenRig& r) {
             test::FakeSession a(1, Origin::Lan), b(2, Origin::Lan);
             r.rig.hub->addSession(&b);
             ASSERT_TRUE(r.rig.hub->presentToken(&b, Origin::Lan, "lan-old"));
             // b still holds the token when a ends, so the end of a arms nothing. The later end of
             // b does, but no pass follows it here.
             r.holderEnds(a, Origin::Lan, "lan-old");
             r.rotateAt(r.rig.nowNs + 60 * kSecond);
             r.rig.hub->removeSession(&b);
         },
         false},
        {"the admin page changed the token meanwhile",
         [](TokenRig& r) {
             test::FakeSession a(1, Origin::Lan);
             r.rig.hub->addSession(&a);
             ASSERT_TRUE(r.rig.hub->presentToken(&a, Origin::Lan, "lan-old"));
             // The session now holds a token that is no longer current. Its end must not cost the
             // admin's new token, which nobody has used.
             r.rig.hub->setToken(Origin::Lan, "lan-admin", true);
             r.rig.hub->removeSession(&a);
             r.rotateAt(r.rig.nowNs + 60 * kSecond);
         },
         false},
        {"a session without the token ends",
         [](TokenRig& r) {
             test::FakeSession a(1, Origin::Lan);
             r.rig.hub->addSession(&a);
             // A refused token does not make the session a holder, so anyone guessing wrong and
             // leaving cannot force a replacement.
             EXPECT_FALSE(r.rig.hub->presentToken(&a, Origin::Lan, "wrong"));
             r.rig.hub->removeSession(&a);
             r.rotateAt(r.rig.nowNs + 60 * kSecond);
         },
         false},
        {"rotation off",
         [](TokenRig& r) {
             // The same token again, with false as the rotation flag: only the replacement is
             // switched off, and the token remains valid.
             r.rig.hub->setToken(Origin::Lan, "lan-old", false);
             test::FakeSession a(1, Origin::Lan);
             r.holderEnds(a, Origin::Lan, "lan-old");
             r.rotateAt(r.rig.nowNs + 60 * kSecond);
         },
         false},
        {"the last of two holders ends",
         [](TokenRig& r) {
             test::FakeSession a(1, Origin::Lan), b(2, Origin::Lan);
             r.rig.hub->addSession(&b);
             ASSERT_TRUE(r.rig.hub->presentToken(&b, Origin::Lan, "lan-old"));
             r.holderEnds(a, Origin::Lan, "lan-old");
             // The counterpart of the case with another holder: only when b has gone too do the 30
             // seconds start.
             r.rig.hub->removeSession(&b);
             r.rotateAt(r.rig.nowNs + 30 * kSecond);
         },
         true},
    };
    for (const Case& c : cases) {
        TokenRig r;
        r.build();
        c.scenario(r);
        EXPECT_EQ(!r.replaced.empty(), c.replaced) << c.what;
    }
}

TEST(HubTokens, BothDueInOnePassReplaceTheLanTokenFirst) {
    TokenRig r;
    r.build();
    test::FakeSession tun(1, Origin::Tunnel), lan(2, Origin::Lan);
    // The tunnel's holder ends first, yet the LAN token is replaced first: within one pass the
    // order goes by origin, not by who left earlier.
    r.holderEnds(tun, Origin::Tunnel, "tun-old");
    r.holderEnds(lan, Origin::Lan, "lan-old");
    r.rotateAt(r.rig.nowNs + 31 * kSecond);
    ASSERT_EQ(r.replaced.size(), 2u);
    EXPECT_EQ(r.replaced[0].first, Origin::Lan);
    EXPECT_EQ(r.replaced[1].first, Origin::Tunnel);
    EXPECT_EQ(readText(r.dir.path() + "/token"), r.replaced[1].second + "\n");
}

TEST(HubTokens, AFailedReplacementKeepsTheOldTokenAndItsFile) {
    struct Case {
        const char* what;
        bool stateDir;
        std::string logStart;
    };
    const Case cases[] = {
        {"no state directory", false, "the tunnel token was not replaced: no state directory"},
        {"the new file cannot be written", true, "the tunnel token was not replaced: cannot write "},
    };
    for (const Case& c : cases) {
        TokenRig r;
        r.build(c.stateDir);
        // A directory at the name of the new file makes writing it fail, even for root. The first
        // case has it too, but there the missing state directory is what the log reports.
        ASSERT_EQ(::mkdir((r.dir.path() + "/token.new").c_str(), 0700), 0);
        test::FakeSession s(1, Origin::Tunnel);
        r.holderEnds(s, Origin::Tunnel, "tun-old");
        r.rotateAt(r.rig.nowNs + 30 * kSecond);
        EXPECT_EQ(r.rig.hub->currentToken(Origin::Tunnel), "tun-old") << c.what;
        // The new token goes to a file of another name first, so a failed write leaves the old
        // file whole and in line with the token still in force.
        EXPECT_EQ(readText(r.dir.path() + "/token"), "tun-old\n") << c.what;
        EXPECT_TRUE(r.replaced.empty()) << c.what;
        const auto log = r.rig.takeLog();
        ASSERT_EQ(log.size(), 1u) << c.what;
        // Only the start is compared, as the path and the system's error text may follow.
        EXPECT_EQ(log[0].rfind(c.logStart, 0), 0u) << log[0];
        // Not armed again until another holder ends.
        r.rotateAt(r.rig.nowNs + 60 * kSecond);
        EXPECT_TRUE(r.rig.takeLog().empty()) << c.what;
    }
}

// A hello racing the replacement must never end up holding the replaced token:
// either its token counted (and nothing was replaced) or it was refused.
TEST(HubTokens, AHelloDuringAReplacementIsNeverLeftHoldingTheOldToken) {
    // Which thread gets in first differs from run to run, so many rounds are needed to meet both
    // orders.
    for (int round = 0; round < 100; ++round) {
        TokenRig r;
        r.build();
        test::FakeSession first(1, Origin::Lan);
        r.holderEnds(first, Origin::Lan, "lan-old");
        const int64_t due = r.rig.nowNs + 30 * kSecond;
        std::atomic<bool> accepted{false};
        test::FakeSession late(2, Origin::Lan);
        std::thread hello([&] { accepted = r.rig.hub->presentToken(&late, Origin::Lan, "lan-old"); });
        // Called directly and not through rotateAt, which would also write rig.nowNs while the
        // other thread is inside the Hub.
        r.rig.hub->rotateTokens(due);
        hello.join();
        // Accepted without a replacement is fine, and so is refused with one. Accepted and
        // replaced together would leave a session holding a dead token.
        const bool replaced = r.rig.hub->currentToken(Origin::Lan) != "lan-old";
        ASSERT_FALSE(accepted && replaced) << "round " << round;
    }
}

TEST(HubTokens, AHelloWhileTheNewTokenIsMadeIsRefused) {
    TokenRig r;
    test::FakeSession late(2, Origin::Lan);
    // Starts as true, so the test also fails if the hook is never called.
    bool acceptedMeanwhile = true;
    r.build(true, [&](std::string*) {
        // This runs inside rotateTokens, on the same thread. The Hub must not hold a non-recursive
        // lock that presentToken takes while it makes a token, or this call would never return.
        // The old token is already refused here, before the new one is in place.
        acceptedMeanwhile = r.rig.hub->presentToken(&late, Origin::Lan, "lan-old");
        return std::string("lan-new");
    });
    test::FakeSession first(1, Origin::Lan);
    r.holderEnds(first, Origin::Lan, "lan-old");
    r.rotateAt(r.rig.nowNs + 30 * kSecond);
    EXPECT_FALSE(acceptedMeanwhile);
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Lan), "lan-new");
    EXPECT_EQ(readText(r.dir.path() + "/lan-token"), "lan-new\n");
    EXPECT_FALSE(r.rig.hub->presentToken(&late, Origin::Lan, "lan-old"));
    // The earlier refusals do not stick to the session: it can still present the new token and
    // become a holder.
    EXPECT_TRUE(r.rig.hub->presentToken(&late, Origin::Lan, "lan-new"));
    r.rig.hub->removeSession(&late);
}

TEST(HubTokens, LinksCarryTheEscapedToken) {
    struct Case {
        const char* what;
        std::string token;
        std::string link;  // what the provider gives
        bool provider;
        std::string expected;
    };
    // The token goes into the fragment with its reserved characters escaped: the space becomes
    // %20, + becomes %2B and / becomes %2F, while ~ stays. Without a token the link is given bare,
    // and without a link there is nothing to add a token to.
    const Case cases[] = {
        {"escaped token", "a b+/~", "https://host:8443/", true, "https://host:8443/#token=a%20b%2B%2F~"},
        {"no token", "", "https://host:8443/", true, "https://host:8443/"},
        {"empty link", "tok", "", true, ""},
        {"no provider", "tok", "", false, ""},
    };
    for (const Case& c : cases) {
        test::HubRig rig;
        Options options;
        options.tunnelToken = c.token;
        rig.build(options);
        if (c.provider) rig.hub->setLinkCallback(Origin::Tunnel, [&c] { return c.link; });
        EXPECT_EQ(rig.hub->tokenLink(Origin::Tunnel), c.expected) << c.what;
        // Providers are kept per origin, so the tunnel's must not give the LAN a link.
        EXPECT_EQ(rig.hub->tokenLink(Origin::Lan), "") << c.what;
    }
    test::HubRig rig;
    rig.build(Options{});
    rig.hub->setLinkCallback(Origin::Lan, [] { return std::string("http://x/"); });
    EXPECT_EQ(rig.hub->tokenLink(Origin::Lan), "http://x/");
    // An empty function takes the provider away again, and the link goes back to empty.
    rig.hub->setLinkCallback(Origin::Lan, {});
    EXPECT_EQ(rig.hub->tokenLink(Origin::Lan), "");
}

}  // namespace
}  // namespace sarv
