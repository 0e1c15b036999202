// The quick tunnel against the fake cloudflared: what the child is given,
// what is read from it, the back-off between runs, the checks' schedule and
// the child's stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/tunnel/TunnelRig.h"

namespace {

using vs_test::TunnelRig;

// The banner is framed by this line, once above and once below, so the expected log uses it twice.
constexpr const char* kBannerRule =
    "vantrel-sarv: ------------------------------------------------------------------------\n";

TEST(Tunnel, ChildIsGivenItsCommandLineAndNothingElse) {
    // The rig comes before the tunnel in these tests and so is destroyed after it. The tunnel's
    // settings hold callbacks into the rig's log, clock and counters, which its thread may call
    // until it has stopped.
    TunnelRig rig;
    // Left open without close-on-exec, as a careless library might.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A descriptor of 3 or more is none of the standard three, so the list [0, 1, 2] recorded by
    // the child proves that this one was not inherited.
    ASSERT_GE(leaked, 3);
    // Has one character of each awkward kind. In the link the space becomes %20, the plus %2B, the
    // slash %2F, and the two UTF-8 bytes of the last letter become %C3%A9.
    const std::string token = "s3cr3t tok+/\xc3\xa9";
    auto tunnel = rig.make("up", token);
    tunnel->start();
    // A second start must do nothing; the single line in runs.jsonl checks that below.
    tunnel->start();
    ASSERT_TRUE(rig.log.waitFor("Internet link"));
    const std::string expectedLog =
        std::string(kBannerRule) + "vantrel-sarv: Internet link (Cloudflare quick tunnel; a new address on every start):\n" +
        "vantrel-sarv:   https://abc-def.trycloudflare.com/#token=s3cr3t%20tok%2B%2F%C3%A9\n" + kBannerRule;
    // Compares the whole log right after the wait saw a part of the banner, so the banner has to
    // reach the sink in one call.
    EXPECT_EQ(rig.log.text(), expectedLog);
    EXPECT_EQ(tunnel->hostName(), rig.host);
    // The clock has not moved, so no check has been made yet: the host name is known, but url()
    // stays empty until the address has answered.
    EXPECT_EQ(tunnel->state(), "waiting for https://abc-def.trycloudflare.com to answer");
    EXPECT_EQ(tunnel->url(), "");

    const std::string runs = rig.recorded("runs.jsonl");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << "two starts, one thread";
    EXPECT_NE(runs.find("\"argv\": [\"" + vs_test::fakeCloudflared() + "\", \"tunnel\", \"--config\", \"" + rig.config() +
                        "\", \"--no-autoupdate\", \"--url\", \"https://127.0.0.1:8073\", \"--no-tls-verify\"]"),
              std::string::npos)
        << runs;
    EXPECT_NE(runs.find("\"fds\": [0, 1, 2]"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("s3cr3t"), std::string::npos) << "the token reached the child";
    EXPECT_NE(runs.find("\"VS_FAKE_CF_MODE\": \"up\""), std::string::npos) << "the environment is inherited";
    EXPECT_EQ(vs_test::readText(rig.config()),
              "# vantrel-sarv's quick tunnel: no ingress rules, the origin from --url\nno-autoupdate: true\n");

    tunnel->setToken("");
    EXPECT_EQ(tunnel->tokenFragment(), "");
    tunnel->requestStop();
    // Read without a wait: requestStop may return only when the run is over and its state cleared.
    EXPECT_EQ(tunnel->state(), "");
    EXPECT_EQ(tunnel->hostName(), "");
    EXPECT_NE(rig.recorded("signals.log").find("TERM"), std::string::npos);
    ::close(leaked);
}

TEST(Tunnel, PlainHttpOriginEndsTheArguments) {
    TunnelRig rig;
    auto tunnel = rig.make("up", "", false);
    tunnel->start();
    ASSERT_TRUE(rig.log.waitFor("Internet link"));
    // The bracket directly after the address shows that no --no-tls-verify follows it. With the
    // empty token, the link in the log likewise ends at its slash, without a fragment.
    EXPECT_NE(rig.recorded("runs.jsonl").find("\"--url\", \"https://127.0.0.1:8073\"]"), std::string::npos);
    EXPECT_NE(rig.log.text().find("https://abc-def.trycloudflare.com/\n"), std::string::npos);
}

// Each run ends at once; the waits between them come from the test's clock.
void expectWaits(TunnelRig& rig, const std::string& mode, const std::string& reason, const std::string& statePrefix,
                 const std::vector<int>& waitsS) {
    auto tunnel = rig.make(mode);
    tunnel->start();
    for (std::size_t i = 0; i < waitsS.size(); ++i) {
        const std::string line = "vantrel-sarv: tunnel: " + reason + "; a new one in " + std::to_string(waitsS[i]) + " s\n";
        // The log keeps old lines, so a wait that occurs again must be seen once more than before.
        // For 5, 10, 20, 40, 80, 160, 300, 300 the last entry has one earlier 300 and needs a
        // count of 2; with a count of 1 the older line would satisfy it at once.
        ASSERT_TRUE(rig.log.waitFor(line, 1 + static_cast<int>(std::count(waitsS.begin(), waitsS.begin() + i, waitsS[i]))))
            << "wait " << i << "\n" << rig.log.text();
        EXPECT_EQ(tunnel->state(), statePrefix + "a new one in " + std::to_string(waitsS[i]) + " s");
        EXPECT_EQ(tunnel->url(), "");
        // Brings the clock to the end of the wait in two steps, for 5 s by 4999 ms and then 1 ms,
        // waking the tunnel at each.
        rig.advance(*tunnel, waitsS[i] * 1000 - 1);
        rig.advance(*tunnel, 1);
    }
}

TEST(Tunnel, ShortRunsBackOff) {
    TunnelRig rig;
    // The wait doubles from 5 s up to 160 s; the next doubling would give 320 s and is capped at
    // 300 s, where it stays.
    expectWaits(rig, "exit", "cloudflared exited", "", {5, 10, 20, 40, 80, 160, 300, 300});
}

TEST(Tunnel, RateLimitedRunsBackOffLonger) {
    TunnelRig rig;
    // Starts at 300 s and doubles to 1200 s; 2400 s is then capped at 1800 s.
    expectWaits(rig, "429", "Cloudflare refused a new quick tunnel for now (rate limit)",
                "Cloudflare refused a new quick tunnel for now; ", {300, 600, 1200, 1800, 1800});
    EXPECT_NE(rig.log.text().find("vantrel-sarv: cloudflared: 2026-12-18T03:00:00Z ERR Error unmarshaling"),
              std::string::npos);
}

TEST(Tunnel, ChecksMakeItUpAndEndTheRun) {
    TunnelRig rig;
    auto tunnel = rig.make("up");
    tunnel->start();
    ASSERT_TRUE(rig.log.waitFor("Internet link"));
    // The first check is due 5 s after the address was announced.
    rig.advance(*tunnel, 4999);
    rig.advance(*tunnel, 1);
    ASSERT_TRUE(rig.checks.waitFor(1));
    ASSERT_TRUE(rig.log.waitFor("vantrel-sarv: tunnel: https://abc-def.trycloudflare.com answers (checked through public DNS)\n"));
    EXPECT_EQ(tunnel->state(), "up");
    EXPECT_EQ(tunnel->url(), "https://abc-def.trycloudflare.com");
    // Ten minutes up, then three failures a minute and 5 s apart.
    for (int i = 2; i <= 11; ++i) {
        rig.advance(*tunnel, 60'000);
        ASSERT_TRUE(rig.checks.waitFor(i));
    }
    // Set before the clock moves, because the check reads it on the tunnel's side as soon as the
    // new time makes it due.
    rig.answers = false;
    rig.advance(*tunnel, 60'000);
    ASSERT_TRUE(rig.checks.waitFor(12));
    EXPECT_EQ(tunnel->state(), "up") << "a failed check changes nothing";
    rig.advance(*tunnel, 5'000);
    // Each check must be finished before the clock moves again, or two due times could fall
    // together into one check and the failures would be miscounted.
    ASSERT_TRUE(rig.checks.waitFor(13));
    rig.advance(*tunnel, 5'000);
    ASSERT_TRUE(rig.log.waitFor("vantrel-sarv: tunnel: ended (its address did not answer); a new one in 5 s\n"));
    // Eleven checks succeeded, but only the first, which brought the tunnel up, is logged.
    EXPECT_EQ(rig.log.count("answers (checked"), 1);
    EXPECT_EQ(tunnel->url(), "");

    // The next run never answers: it ends at the first check after 120 s,
    // a short run, so the next wait is 10 s.
    rig.advance(*tunnel, 5'000);
    // The first run's banner is still in the log, so the second run is recognised by a count of 2.
    ASSERT_TRUE(rig.log.waitFor("Internet link", 2));
    rig.advance(*tunnel, 121'000);
    ASSERT_TRUE(rig.log.waitFor("vantrel-sarv: tunnel: ended (its address did not answer); a new one in 10 s\n"));
    EXPECT_EQ(rig.log.count("answers (checked"), 1);
}

TEST(Tunnel, ErrorsAreLoggedUntilTheAddressAndOtherHostsIgnored) {
    TunnelRig rig;
    auto tunnel = rig.make("err,evil,second");
    tunnel->start();
    // Waiting for this line also shows that a fatal error is still logged after the address, while
    // an ordinary error there is not.
    ASSERT_TRUE(rig.log.waitFor("fatal after the address"));
    const std::string log = rig.log.text();
    EXPECT_NE(log.find("vantrel-sarv: cloudflared: 2026-12-18T03:00:00Z ERR before the address\n"), std::string::npos);
    EXPECT_NE(log.find("vantrel-sarv: cloudflared: 2026-12-18T03:00:00Z FTL fatal before the address\n"), std::string::npos);
    EXPECT_EQ(log.find("ERR after the address"), std::string::npos);
    EXPECT_EQ(rig.log.count("Internet link"), 1);
    EXPECT_NE(log.find("https://abc-def.trycloudflare.com/\n"), std::string::npos);
    EXPECT_EQ(tunnel->hostName(), rig.host);
}

TEST(Tunnel, ChildThatIgnoresTermIsKilled) {
    TunnelRig rig;
    auto tunnel = rig.make("trap-term");
    tunnel->start();
    ASSERT_TRUE(rig.log.waitFor("Internet link"));
    // The test's clock stands still here, so a stop that measured its patience by that clock would
    // never get to the kill.
    tunnel->requestStop();
    EXPECT_NE(rig.recorded("signals.log").find("TERM"), std::string::npos);
    EXPECT_EQ(tunnel->state(), "");
    EXPECT_EQ(tunnel->url(), "");
    EXPECT_EQ(tunnel->hostName(), "");
}

// A grandchild that holds the output and ignores SIGTERM: it neither keeps
// the run going after the child ended nor survives the stop.
TEST(Tunnel, GrandchildNeitherHoldsTheRunNorSurvives) {
    struct Case {
        const char* mode;
        bool childExits;
    };
    for (const Case c : {Case{"grandchild", false}, Case{"grandchild,exit", true}}) {
        TunnelRig rig;
        auto tunnel = rig.make(c.mode);
        tunnel->start();
        ASSERT_TRUE(rig.log.waitFor("Internet link")) << c.mode;
        const std::string pid = rig.recorded("grandchild.log");  // written before the announcement
        ASSERT_FALSE(pid.empty());
        const int watch = vs_test::watchProcess(std::stoi(pid));
        ASSERT_GE(watch, 0);
        // When the child exits by itself, the run must end although the grandchild keeps the
        // output open: waiting for end of file would hang. Otherwise the stop ends both. Either
        // way the grandchild must be gone afterwards.
        if (c.childExits) {
            ASSERT_TRUE(rig.log.waitFor("vantrel-sarv: tunnel: cloudflared exited; a new one in 5 s\n")) << c.mode;
        } else {
            tunnel->requestStop();
        }
        EXPECT_TRUE(vs_test::processEnds(watch)) << c.mode;
        ::close(watch);
    }
}

TEST(Tunnel, FloodWithoutLineFeedsStillFindsTheAddress) {
    TunnelRig rig;
    auto tunnel = rig.make("flood");
    tunnel->start();
    // Only the address is checked here; the server's memory under the same flood is measured in
    // TunnelServer_test.cpp.
    ASSERT_TRUE(rig.log.waitFor("Internet link"));
    EXPECT_EQ(tunnel->hostName(), rig.host);
}

TEST(Tunnel, MissingProgramExitsAndBacksOff) {
    TunnelRig rig;
    // Built by hand because the rig's make() runs the fake program. A program that cannot be
    // started takes the same way as one that exited at once: start() reports nothing, and the log
    // shows the usual first wait of 5 s.
    sarv::Tunnel tunnel(rig.dir.path() + "/no-such-program", "http://127.0.0.1:1", false, "", rig.config(),
                        rig.settings());
    tunnel.start();
    ASSERT_TRUE(rig.log.waitFor("vantrel-sarv: tunnel: cloudflared exited; a new one in 5 s\n"));
}

TEST(Tunnel, DestroyedDuringTheWaitReturns) {
    TunnelRig rig;
    auto tunnel = rig.make("exit");
    tunnel->start();
    // Makes sure that the run is over and the wait announced before the tunnel is destroyed.
    ASSERT_TRUE(rig.log.waitFor("a new one in 5 s"));
    tunnel.reset();  // the test's clock never moves: only the stop ends the wait
}

}  // namespace
