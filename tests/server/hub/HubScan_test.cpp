// The receiver scan's log lines, its devices messages, and the sessions'
// watchdog and statistics.
#include <gtest/gtest.h>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"

namespace sarv {
namespace {

using test::receiver;

// The Options set and the listing are matched without regard to case, and the log keeps the
// listing's spelling. In the first case "aaa1" selects AAA1, ccc3 is left out because it is not in
// the set, and the missing BBB2 causes no warning since one match was found.
TEST(HubScan, FirstScanNamesTheOfferedReceiversOrWarns) {
    struct Case {
        const char* what;
        std::set<std::string> devices;
        std::vector<ReceiverInfo> listing;
        std::string expected;
    };
    // An empty devices set means every receiver is offered. The two warnings differ by that set:
    // with serials given the text speaks of --device, without them it does not.
    const Case cases[] = {
        {"--device with one of two attached",
         {"aaa1", "BBB2"},
         {receiver("AAA1", 0xFF, "RSP1A"), receiver("ccc3", 0xFF, "RSP1A")},
         "receivers offered: RSP1A AAA1"},
        {"every receiver, in serial order",
         {},
         {receiver("zz9", 0x80, "Generic RTL2832U"), receiver("aaa1", 0xFF, "RSP1A")},
         "receivers offered: RSP1A aaa1, Generic RTL2832U zz9"},
        {"--device with none attached",
         {"BBB2"},
         {receiver("AAA1", 0xFF, "RSP1A")},
         "warning: none of the --device receivers found yet; each one is offered when plugged in "
         "(--list shows them)"},
        {"nothing attached",
         {},
         {},
         "warning: no receiver found yet; each one is offered when plugged in (--list shows them)"},
    };
    for (const Case& c : cases) {
        test::HubRig rig;
        Options options;
        options.devices = c.devices;
        rig.lister.set(c.listing);
        rig.build(options);
        // true marks the first scan, which lists everything offered on one line or warns.
        // Comparing with a one-element vector also fails on any extra line.
        rig.hub->scanReceivers(true);
        EXPECT_EQ(rig.takeLog(), std::vector<std::string>{c.expected}) << c.what;
    }
}

TEST(HubScan, FirstScanShowsTheLanCapOnly) {
    test::HubRig rig;
    Options options;
    // The cap is stored under "AAA1" and the receiver listed as "aaa1", so the lookup must ignore
    // case. 2e6 is printed as 2 MS/s, while the tunnel's 1e6 for bbb2 must leave no trace in the
    // line.
    options.rates.bySerial["AAA1"] = 2e6;
    options.tunnelRates.bySerial["BBB2"] = 1e6;
    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A"), receiver("bbb2", 0xFF, "RSP1A")});
    rig.build(options);
    rig.hub->scanReceivers(true);
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{
                                 "receivers offered: RSP1A aaa1 (sample rate up to 2 MS/s), RSP1A bbb2"});
}

TEST(HubScan, LaterScansLogOnlyTheDifferences) {
    test::HubRig rig;
    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A")});
    rig.build(Options{});
    rig.hub->scanReceivers(true);
    // Taking the log empties it, so each later check sees only the lines of the scans since the
    // last one.
    rig.takeLog();

    // Lower case then upper case: the same receiver.
    rig.lister.set({receiver("AAA1", 0xFF, "RSP1A"), receiver("bbb2", 0x80, "Generic RTL2832U")});
    rig.hub->scanReceivers(false);
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{"receiver offered: Generic RTL2832U bbb2"});

    // The line for the lost receiver says AAA1, not aaa1: a receiver that stays keeps no old entry
    // but takes over the spelling of the latest listing, without a log line of its own.
    rig.lister.set({});
    rig.hub->scanReceivers(false);
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"receiver gone: RSP1A AAA1",
                                                       "receiver gone: Generic RTL2832U bbb2"}));
    // Nothing was offered before this scan and nothing is after it, so there is no difference to
    // log. The "no receiver found yet" warning belongs to the first scan.
    rig.hub->scanReceivers(false);
    EXPECT_TRUE(rig.takeLog().empty()) << "no warning after the first scan";
    EXPECT_FALSE(rig.hub->anyReceiverOffered());
}

TEST(HubScan, AReceiverInUseIsNotGoneAndAFailedListingChangesNothing) {
    test::HubRig rig;
    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A")});
    rig.build(Options{});
    rig.hub->scanReceivers(true);
    rig.takeLog();
    test::FakeReceiver rx("aaa1");
    // The mark carries both the serial and the receiver object holding it. While it stands,
    // absence from the listing does not count as gone.
    rig.hub->markBusy("aaa1", &rx);
    rig.lister.set({});  // the API does not list a selected receiver
    rig.hub->scanReceivers(false);
    EXPECT_TRUE(rig.takeLog().empty());

    // Releasing takes the same object, though the serial may differ in case. It does not drop the
    // receiver from the offer; that is left to the next listing that succeeds.
    rig.hub->clearBusy("AAA1", &rx);
    // The lister still has the empty set from above. A failed listing must not be taken for that
    // empty one, so aaa1 stays offered until the listing works again and really lacks it.
    rig.lister.setFailing(true);
    rig.hub->scanReceivers(false);
    EXPECT_TRUE(rig.takeLog().empty());
    EXPECT_TRUE(rig.hub->anyReceiverOffered());
    rig.lister.setFailing(false);
    rig.hub->scanReceivers(false);
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{"receiver gone: RSP1A aaa1"});
}

TEST(HubScan, ChangesAreSentToSessionsThatSaidHello) {
    test::HubRig rig;
    rig.build(Options{});
    // The third argument false makes a session that has not said hello yet; such a session gets no
    // devices messages.
    test::FakeSession hello(1, Origin::Lan), silent(2, Origin::Lan, false);
    rig.hub->addSession(&hello);
    rig.hub->addSession(&silent);
    rig.hub->scanReceivers(true);
    EXPECT_TRUE(hello.takeTexts().empty()) << "nothing offered, nothing changed";

    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A")});
    rig.hub->scanReceivers(false);
    const auto texts = hello.takeTexts();
    ASSERT_EQ(texts.size(), 1u);
    // rfind with position 0 matches only at the very start, so this checks the beginning of the
    // message and leaves its later fields open.
    EXPECT_EQ(texts[0].rfind("{\"type\":\"devices\",\"devices\":[{\"serial\":\"aaa1\"", 0), 0u) << texts[0];
    EXPECT_TRUE(silent.takeTexts().empty());

    rig.hub->scanReceivers(false);
    EXPECT_TRUE(hello.takeTexts().empty()) << "the same set again";
    // The Hub was given plain pointers to these locals, and they are destroyed before the rig, so
    // they have to be taken out first.
    rig.hub->removeSession(&hello);
    rig.hub->removeSession(&silent);
}

TEST(HubCheckSessions, ClosesTimedOutSessionsAndSumsTheStreamingOnes) {
    struct Case {
        const char* what;
        std::vector<double> streamingBps;  // one session each
        int idle;
        bool due;
        std::string summaryStart;  // empty: no summary
    };
    // The last session of every case times out, so each case needs at least one session. With one
    // streaming and none idle it is the streaming session itself, which still counts in the
    // summary of that same pass.
    const Case cases[] = {
        {"two streaming", {1.5e6, 2.5e6}, 1, true, "streaming: 2 sessions, 4.0 Mbit/s, CPU "},
        {"one streaming", {3e6}, 0, true, "streaming: 1 session, 3.0 Mbit/s, CPU "},
        {"none streaming though due", {}, 2, true, ""},
        {"streaming but not due", {3e6}, 0, false, ""},
    };
    for (const Case& c : cases) {
        test::HubRig rig;
        rig.build(Options{});
        std::vector<std::unique_ptr<test::FakeSession>> sessions;
        for (double bps : c.streamingBps) {
            sessions.push_back(std::make_unique<test::FakeSession>(sessions.size() + 1, Origin::Lan));
            sessions.back()->streaming = true;
            sessions.back()->bitsPerSecond = bps;
        }
        for (int i = 0; i < c.idle; ++i)
            sessions.push_back(std::make_unique<test::FakeSession>(sessions.size() + 1, Origin::Lan));
        sessions.back()->watchdogReason = "timed out";
        for (auto& s : sessions) rig.hub->addSession(s.get());
        // Timeouts are handled whether or not statistics are due; due only decides about the log.
        // The last case closes its session and logs nothing.
        rig.hub->checkSessions(rig.nowNs, c.due);
        const auto lines = rig.takeLog();
        EXPECT_EQ(sessions.back()->closedWith, "timed out") << c.what;
        if (c.summaryStart.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            // One line for each streaming session and then the sum: two sessions at 1.5 and 2.5
            // Mbit/s give three lines, the last with 4.0 Mbit/s. CPU and memory figures vary from
            // run to run, so only the text around them is compared.
            ASSERT_EQ(lines.size(), c.streamingBps.size() + 1) << c.what;
            EXPECT_EQ(lines.back().rfind(c.summaryStart, 0), 0u) << c.what << ": " << lines.back();
            EXPECT_NE(lines.back().find("MB resident"), std::string::npos) << lines.back();
        }
        for (auto& s : sessions) rig.hub->removeSession(s.get());
    }
}

}  // namespace
}  // namespace sarv
