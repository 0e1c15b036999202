// Probing, announcing, goodbyes, conflicts with their renames and back-off,
// simultaneous-probe tie-breaks and interface changes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "server/mdns/MdnsTestKit.h"

namespace sarv {
namespace {

using namespace mdns_test;

// Names in messages are fully qualified and end in a dot, while publishedName() and the log leave
// the dot out. Comparing one form with the other fails.
const std::string kHost = "vantrel.local.";
const std::string kInstance = "Vantrel (box)._https._tcp.local.";

// 0x8400 is a response with the authoritative bit. A goodbye has the same flags as an announcement
// and is told apart by the zero TTL of its first record, so that test must come first. An ordinary
// answer would also be called an announcement.
std::string kindOf(const ParsedMessage& m) {
    if (m.flags == 0 && m.questions.size() == 2 && !m.section(2).empty()) return "probe";
    if (m.flags == 0x8400 && !m.records.empty() && m.records[0].ttl == 0) return "goodbye";
    if (m.flags == 0x8400) return "announcement";
    return "other";
}

// One line per step: "<ms since start> <kind> x<messages>", each step sent
// to both families on both interfaces.
std::vector<std::string> timeline(const Rig& rig, TimePoint start) {
    std::vector<std::string> out;
    // Messages sent at the same clock time make up one step, and the first of them gives the step
    // its kind. With two interfaces and two families a full step is x4; a smaller number means
    // that a family or an interface was left out.
    for (std::size_t i = 0; i < rig.sink.sent.size();) {
        const Sent& first = rig.sink.sent[i];
        std::size_t n = 0;
        while (i + n < rig.sink.sent.size() && rig.sink.sent[i + n].at == first.at) ++n;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first.at - start).count();
        out.push_back(std::to_string(ms) + " " + kindOf(parse(first.message)) + " x" + std::to_string(n));
        i += n;
    }
    return out;
}

// Section 1 is the answer section and 2 the authority section. The conflict tests use 2 to show
// that a response's authority records do not count as a claim.
Bytes response(const std::string& name, std::uint16_t type, const Bytes& rdata, int section = 1) {
    return Packet(0, 0x8400).record(section, name, type, rdata).bytes();
}

TEST(MdnsProbing, ThreeProbesThenTwoAnnouncements) {
    Rig rig;
    // The draw is the random delay before the first probe. 100 ms puts the probes at 100, 350 and
    // 600, 250 ms apart, the first announcement at 850 and the second 1 s later.
    rig.draws = {100};
    const TimePoint start = rig.clock;
    rig.responder->begin();
    EXPECT_EQ(rig.responder->publishedName(0), "");
    rig.runUntil(start + 849ms);
    EXPECT_EQ(rig.responder->publishedName(0), "") << "nothing is published before the first announcement";
    rig.runUntil(start + 850ms);
    EXPECT_EQ(rig.responder->publishedName(0), "vantrel.local");
    rig.runUntil(start + 60s);
    EXPECT_EQ(timeline(rig, start),
              (std::vector<std::string>{"100 probe x4", "350 probe x4", "600 probe x4", "850 announcement x4",
                                        "1850 announcement x4"}));
    EXPECT_EQ(rig.log,
              std::vector<std::string>{
                  "mDNS (built-in): vantrel.local, service \"Vantrel (box)\" _https._tcp port 8073"});

    // Each interface gets its own records, through both groups.
    const ParsedMessage probe = parse(rig.sink.sent[0].message);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.id, 0);
    EXPECT_EQ(probe.questions[0].name, kHost);
    EXPECT_EQ(probe.questions[1].name, kInstance);
    for (const ParsedQuestion& q : probe.questions) {
        // Type 255 asks for records of any type, since any record under the name means it is
        // taken. Class 0x8001 is IN with the top bit set, which asks for a unicast reply.
        EXPECT_EQ(q.type, 255);
        EXPECT_EQ(q.qclass, 0x8001);
    }
    std::vector<int> types;
    for (const ParsedRecord& r : probe.section(2)) types.push_back(r.type);
    // The authority section carries the records the host means to claim: A, AAAA, SRV and TXT. PTR
    // records are left out because many hosts share those names, so nobody owns them.
    EXPECT_EQ(types, (std::vector<int>{1, 28, 33, 16}));
    EXPECT_EQ(rig.sink.sent[0].ifindex, 2u);
    EXPECT_EQ(rig.sink.sent[0].family, AF_INET);
    EXPECT_EQ(rig.sink.sent[1].family, AF_INET6);
    EXPECT_EQ(rig.sink.sent[2].ifindex, 3u);
    // The three probe steps take indexes 0 to 11, so the first announcement begins at 12. Index 14
    // is its third message, and the third message of a step is the first one for interface 3.
    const ParsedMessage announcement = parse(rig.sink.sent[14].message);  // interface 3, IPv6
    ASSERT_TRUE(announcement.ok);
    types.clear();
    for (const ParsedRecord& r : announcement.section(1)) types.push_back(r.type);
    // There is no AAAA (28) here: interface 3 announces only the addresses it has itself. The two
    // PTR records (12) join those that were probed for.
    EXPECT_EQ(types, (std::vector<int>{1, 12, 12, 33, 16}));
    EXPECT_EQ(announcement.section(1)[0].address, "198.51.100.10");
}

TEST(MdnsProbing, GoodbyeOnlyAfterAnnouncing) {
    {
        Rig rig;
        rig.responder->begin();
        // With a draw of 0 the probes go out at 0, 250 and 500 ms and the announcement at 750. At
        // 700 ms nothing has been announced yet, so no cache holds anything to withdraw.
        rig.advance(700ms);  // probing
        rig.sink.sent.clear();
        rig.responder->sendGoodbye();
        EXPECT_TRUE(rig.sink.sent.empty());
    }
    Rig rig;
    rig.announce();
    rig.responder->sendGoodbye();
    ASSERT_EQ(rig.sink.sent.size(), 4u) << "one per interface and family";
    for (const ParsedMessage& m : rig.sentMessages()) {
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.flags, 0x8400);
        EXPECT_FALSE(m.section(1).empty());
        // A TTL of 0 tells caches to drop the record. One record with its normal TTL would keep
        // the stopped host visible until it ran out.
        for (const ParsedRecord& r : m.records) EXPECT_EQ(r.ttl, 0u);
    }
    EXPECT_EQ(parse(rig.sink.sent[0].message).section(1).size(), 6u);  // A, AAAA, 2 PTR, SRV, TXT
}

TEST(MdnsProbing, AnswerDuringProbingRenamesTheHost) {
    Rig rig;
    const TimePoint start = rig.clock;
    rig.responder->begin();
    // Before the first probe our claim has not begun.
    rig.receive(response(kHost, 1, Packet::a("192.0.2.77")), "192.0.2.77");
    rig.runUntil(start + 100ms);  // first probe at 0
    // The draw must be set before the conflict arrives, because the rename starts a new probing
    // round with it. At 100 ms with a draw of 200, the probes for the new name go out at 300, 550
    // and 800.
    rig.draws = {200};
    rig.receive(response(kHost, 1, Packet::a("192.0.2.77")), "192.0.2.77");
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "mDNS: vantrel.local is taken on the network, trying vantrel-2.local"});
    EXPECT_EQ(rig.responder->publishedName(0), "");
    rig.sink.sent.clear();
    rig.runUntil(start + 5s);
    EXPECT_EQ(timeline(rig, start),
              (std::vector<std::string>{"300 probe x4", "550 probe x4", "800 probe x4",
                                        "1050 announcement x4", "2050 announcement x4"}));
    const ParsedMessage probe = parse(rig.sink.sent[0].message);
    EXPECT_EQ(probe.questions[0].name, "vantrel-2.local.");
    EXPECT_EQ(probe.questions[1].name, kInstance) << "the instance keeps its label";
    EXPECT_EQ(rig.responder->publishedName(0), "vantrel-2.local");
}

TEST(MdnsProbing, ConflictsByStateAndRecord) {
    // While probing, any answer for a name we want is a conflict, even one with our own address.
    // Once announced, only different data counts: our addresses on either interface and our SRV
    // target in another letter case are accepted, and a differing TXT is ignored.
    struct Case {
        const char* what;
        bool announced;
        Bytes message;
        std::string host;      // the host label afterwards
        std::string instance;  // the probe's instance name afterwards ("" if no probe follows)
    } cases[] = {
        {"probing: A for our host", false, response(kHost, 1, Packet::a("192.0.2.10")), "vantrel-2",
         kInstance},
        {"probing: SRV for our instance", false, response(kInstance, 33, Packet::srv(8073, kHost)), "vantrel",
         "Vantrel (box) #2._https._tcp.local."},
        {"probing: TXT for our instance", false,
         response(kInstance, 16, Bytes{6, 'p', 'a', 't', 'h', '=', '/'}), "vantrel",
         "Vantrel (box) #2._https._tcp.local."},
        {"probing: in the authority section", false, response(kHost, 1, Packet::a("192.0.2.77"), 2),
         "vantrel", ""},
        {"probing: another name", false, response("other.local.", 1, Packet::a("192.0.2.77")), "vantrel", ""},
        {"announced: our own address back", true, response(kHost, 1, Packet::a("192.0.2.10")), "vantrel", ""},
        {"announced: our other interface's address", true, response(kHost, 1, Packet::a("198.51.100.10")),
         "vantrel", ""},
        {"announced: our IPv6 address", true, response(kHost, 28, Packet::aaaa("2001:db8::10")), "vantrel",
         ""},
        {"announced: another address", true, response(kHost, 1, Packet::a("192.0.2.77")), "vantrel-2",
         kInstance},
        {"announced: another IPv6 address", true, response(kHost, 28, Packet::aaaa("2001:db8::77")),
         "vantrel-2", kInstance},
        {"announced: a malformed A", true, response(kHost, 1, Bytes{1, 2, 3}), "vantrel-2", kInstance},
        {"announced: our SRV", true, response(kInstance, 33, Packet::srv(8073, "VANTREL.local.")), "vantrel",
         ""},
        {"announced: SRV with another port", true, response(kInstance, 33, Packet::srv(8074, kHost)),
         "vantrel", "Vantrel (box) #2._https._tcp.local."},
        {"announced: SRV with another target", true, response(kInstance, 33, Packet::srv(8073, "x.local.")),
         "vantrel", "Vantrel (box) #2._https._tcp.local."},
        {"announced: SRV too short", true, response(kInstance, 33, Bytes{0, 0, 0, 0, 0x1f, 0x89, 0}),
         "vantrel", "Vantrel (box) #2._https._tcp.local."},
        {"announced: a TXT of ours", true, response(kInstance, 16, Bytes{1, 'x'}), "vantrel", ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.responder->begin();
        // 3 s is past both announcements (750 and 1750 ms with a draw of 0), while 100 ms falls
        // between the first and the second probe.
        rig.advance(c.announced ? 3s : 100ms);
        rig.sink.sent.clear();
        rig.receive(c.message, "192.0.2.77");
        // A restart with a draw of 0 probes at once, while an undisturbed round sends its next
        // probe at 250 ms and the clock is only at 200. So a probe seen here means that the
        // conflict was accepted.
        rig.advance(100ms);
        const auto sent = rig.sentMessages();
        if (c.instance.empty()) {
            EXPECT_TRUE(sent.empty() || kindOf(sent[0]) != "probe") << c.what;
            // The one line after announcing is the name line. A rename would have added another,
            // so the count also shows that nothing was renamed silently.
            EXPECT_TRUE(rig.log.size() == (c.announced ? 1u : 0u)) << c.what;
            continue;
        }
        ASSERT_FALSE(sent.empty()) << c.what;
        ASSERT_EQ(kindOf(sent[0]), "probe") << c.what;
        EXPECT_EQ(sent[0].questions[0].name, c.host + ".local.") << c.what;
        EXPECT_EQ(sent[0].questions[1].name, c.instance) << c.what;
        // A conflict after announcing takes the name back as well: publishedName() stays empty
        // until the new name has been probed for and announced.
        EXPECT_EQ(rig.responder->publishedName(0), "") << c.what;
    }
}

// Records after a broken one are not read; what came before still counts.
TEST(MdnsProbing, ConflictBeforeABrokenRecordCounts) {
    Rig rig;
    rig.announce();
    Bytes m = Packet(0, 0x8400).record(1, kHost, 1, Packet::a("192.0.2.77")).bytes();
    // Bytes 6 and 7 of the header hold the number of answers. The header now promises two, and the
    // second begins with a pointer to offset 255, which this short message does not reach.
    m[7] = 2;                         // ANCOUNT 2, the second record missing
    m.insert(m.end(), {0xC0, 0xFF});  // a pointer past the end
    rig.receive(m, "192.0.2.77");
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(rig.log[1], "mDNS: vantrel.local is taken on the network, trying vantrel-2.local");
}

// A label holds at most 63 bytes, so the suffix replaces the end of a long one: 63 letters become
// 61 and "-2", or 60 and " #2". A cut does not split a UTF-8 character: with 59 letters, a
// two-byte one and "jk", the limit of 60 falls inside it, and 59 letters remain. Dots in an
// instance become spaces.
TEST(MdnsProbing, RenameSeries) {
    struct Case {
        std::string host;
        std::string instance;
        int hostConflicts;
        int instanceConflicts;
        std::string hostAfter;
        std::string instanceAfter;
    } cases[] = {
        {"vantrel", "Vantrel (box)", 1, 0, "vantrel-2", "Vantrel (box)"},
        {"vantrel", "Vantrel (box)", 3, 0, "vantrel-4", "Vantrel (box)"},
        {"vantrel", "Vantrel (box)", 0, 2, "vantrel", "Vantrel (box) #3"},
        {std::string(63, 'h'), "i", 1, 0, std::string(61, 'h') + "-2", "i"},
        {"h", std::string(63, 'i'), 0, 1, "h", std::string(60, 'i') + " #2"},
        {"h", "Vantrel (box.example.org)", 0, 0, "h", "Vantrel (box example org)"},
        {"h", std::string(62, 'i') + "\xC3\xA9" + std::string(6, 'j'), 0, 0, "h", std::string(62, 'i')},
        {"h", std::string(59, 'i') + "\xC3\xA9" + "jk", 0, 1, "h", std::string(59, 'i') + " #2"},
    };
    for (const Case& c : cases) {
        Rig rig(c.host, c.instance);
        const std::string type = "._https._tcp.local.";
        rig.responder->begin();
        rig.advance(100ms);
        for (int i = 0; i < c.hostConflicts + c.instanceConflicts; ++i) {
            const bool host = i < c.hostConflicts;
            std::string hostName = c.host, instanceName = c.instance;
            // Each conflict must hit the name now being probed for, not the first one, so it is
            // read from the last probe. 7 is the length of ".local."; cutting it leaves the bare
            // host label.
            if (!rig.sink.sent.empty()) {
                const ParsedMessage last = parse(rig.sink.sent.back().message);
                hostName = last.questions[0].name.substr(0, last.questions[0].name.size() - 7);
                instanceName = last.questions[1].name.substr(0, last.questions[1].name.size() - type.size());
            }
            rig.receive(host ? response(hostName + ".local.", 1, Packet::a("192.0.2.77"))
                             : response(instanceName + type, 33, Packet::srv(1, "x.local.")),
                        "192.0.2.77");
            // Emptying the list makes the next probe the only source for the following conflict.
            // With a draw of 0, 100 ms is enough for the renamed round to send it.
            rig.sink.sent.clear();
            rig.advance(100ms);
        }
        rig.advance(3s);
        EXPECT_EQ(rig.responder->publishedName(0), c.hostAfter + ".local") << c.host;
        const ParsedMessage announcement = parse(rig.sink.sent.back().message);
        ASSERT_TRUE(announcement.ok);
        // The last answer of an announcement is the TXT record, whose name is the full instance
        // name.
        EXPECT_EQ(announcement.section(1).back().name, c.instanceAfter + type) << c.instance;
    }
}

// From the 16th conflict the wait is 5 s and doubles each time: the 21st gives 5 * 32 = 160, and
// the 22nd would give 320 and is held at 300. INT_MAX shows that the doubling must be bounded
// before it overflows.
TEST(MdnsProbing, BackoffTable) {
    struct Case {
        int conflict;
        int seconds;
    } cases[] = {{1, 0},    {15, 0},   {16, 5},   {17, 10},    {18, 20},
                 {21, 160}, {22, 300}, {23, 300}, {1000, 300}, {INT_MAX, 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(mdnsConflictBackoff(c.conflict), std::chrono::seconds(c.seconds)) << c.conflict;
    }
    // However long the storm, the wait is a positive time of at most 300 s.
    for (int conflict = 16; conflict < 100000; ++conflict) {
        const auto wait = mdnsConflictBackoff(conflict);
        if (wait < 5s || wait > 300s) ADD_FAILURE() << conflict << ": " << wait.count();
    }
}

// A storm of conflicts: from the 16th within 600 s of each other probing
// waits, never longer than 300 s plus the draw; a quiet 600 s starts over.
TEST(MdnsProbing, ConflictStormBacksOff) {
    Rig rig;
    rig.responder->begin();
    // Runs to the next probe, answers it with a conflict and returns how long the probe took to
    // come. That wait was caused by the conflict before, while the draw passed in affects the
    // probe after this one.
    auto conflictAfterNextProbe = [&](int draw) -> std::chrono::milliseconds {
        rig.sink.sent.clear();
        const TimePoint before = rig.clock;
        while (rig.sink.sent.empty()) rig.runUntil(rig.responder->nextWake());
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock - before);
        const ParsedMessage probe = parse(rig.sink.sent[0].message);
        rig.draws = {draw};
        rig.receive(response(probe.questions[0].name, 1, Packet::a("192.0.2.77")), "192.0.2.77");
        return waited;
    };
    auto waitForProbe = [&] {
        rig.sink.sent.clear();
        const TimePoint before = rig.clock;
        while (rig.sink.sent.empty()) rig.runUntil(rig.responder->nextWake());
        return std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock - before).count();
    };
    // No conflict came before this probe, so its wait is not recorded.
    conflictAfterNextProbe(0);
    std::vector<long> waits;  // waits[i]: before the probe after conflict i + 1
    for (int conflict = 2; conflict <= 1000; ++conflict) {
        // Conflict 2 measures the wait after conflict 1 and stores it in waits[0], so waits[i]
        // belongs to conflict i + 1. The draw of 250 goes in with the 1000th conflict and shows up
        // in waits[999] as 300250.
        waits.push_back(static_cast<long>(conflictAfterNextProbe(conflict == 1000 ? 250 : 0).count()));
    }
    // Waits without answering, so the last probe stays in the sink for the name check below and
    // its round can finish. 1000 renames starting at -2 end at -1001.
    waits.push_back(static_cast<long>(waitForProbe()));
    EXPECT_EQ(waits[0], 0) << "after the 1st conflict";
    EXPECT_EQ(waits[14], 0) << "after the 15th";
    EXPECT_EQ(waits[15], 5000) << "after the 16th";
    EXPECT_EQ(waits[16], 10000) << "after the 17th";
    EXPECT_EQ(waits[20], 160000) << "after the 21st";
    EXPECT_EQ(waits[21], 300000) << "after the 22nd";
    EXPECT_EQ(waits[998], 300000) << "after the 999th";
    EXPECT_EQ(waits[999], 300250) << "after the 1000th, with a draw of 250 ms";
    EXPECT_EQ(parse(rig.sink.sent[0].message).questions[0].name, "vantrel-1001.local.");

    // More than 600 s after the last conflict the count starts again at 1.
    rig.advance(601s);
    ASSERT_EQ(rig.responder->publishedName(0), "vantrel-1001.local");
    // This is conflict 1 of the new series. Had the old count gone on, the next wait would have
    // been 300 s; instead the waits after conflicts 1 to 15 are 0 again.
    rig.receive(response("vantrel-1001.local.", 1, Packet::a("192.0.2.77")), "192.0.2.77");
    for (int conflict = 2; conflict <= 16; ++conflict)
        EXPECT_EQ(conflictAfterNextProbe(0).count(), 0) << conflict;
    EXPECT_EQ(waitForProbe(), 5000) << "the 16th of the new series";
}

// A query carrying host records for our name while we probe is another
// host probing at the same time: the lexicographically later data wins.
TEST(MdnsProbing, SimultaneousProbeTieBreak) {
    struct Rec {
        std::uint16_t type;
        std::string address;
    };
    struct Case {
        const char* what;
        std::vector<Rec> peer;
        bool lose;
    } cases[] = {
        {"their A is later", {{1, "192.0.2.11"}}, true},
        {"their A is earlier", {{1, "192.0.2.9"}}, false},
        {"their AAAA against our A", {{28, "2001:db8::1"}}, true},
        {"same records and one more", {{1, "192.0.2.10"}, {28, "2001:db8::10"}, {28, "2001:db8::11"}}, true},
        {"same records, one more that sorts first",
         {{1, "192.0.2.10"}, {1, "192.0.2.5"}, {28, "2001:db8::10"}},
         false},
        {"a subset of ours", {{1, "192.0.2.10"}}, false},
        {"exactly ours: our own probe", {{1, "192.0.2.10"}, {28, "2001:db8::10"}}, false},
        {"our other interface's address: our own probe", {{1, "198.51.100.10"}}, false},
        {"no host records", {}, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        const TimePoint start = rig.clock;
        rig.responder->begin();
        rig.runUntil(start + 100ms);  // first probe at 0
        Packet p(0, 0);
        // Flags of 0 make this a query, and the records go into the authority section, which is
        // the shape of a probe. The same records in a response would be a conflict, not a
        // tie-break.
        p.question(kHost, 255, 0x8001);
        for (const Rec& r : c.peer)
            p.record(2, kHost, r.type, r.type == 1 ? Packet::a(r.address) : Packet::aaaa(r.address));
        rig.receive(p.bytes(), "192.0.2.77");
        rig.sink.sent.clear();
        rig.runUntil(start + 5s);
        const auto line = timeline(rig, start);
        ASSERT_FALSE(line.empty()) << c.what;
        // Lost: probing starts again 1 s later (plus the draw of 0).
        EXPECT_EQ(line[0], c.lose ? "1100 probe x4" : "250 probe x4") << c.what;
        // The one line is the name line: a single lost tie-break is a delay, not a rename, and is
        // not logged.
        EXPECT_TRUE(rig.log.size() == 1u) << c.what;
    }
}

TEST(MdnsProbing, ThirdLostTieBreakRenamesTheHost) {
    Rig rig;
    rig.responder->begin();
    Bytes peer =
        Packet(0, 0).question(kHost, 255, 0x8001).record(2, kHost, 1, Packet::a("192.0.2.200")).bytes();
    // Each turn runs to the next probe and then lets the peer's later address, .200 against our
    // .10, beat it, so one turn is one lost round.
    auto probeThenLose = [&](int losses) {
        for (int i = 0; i < losses; ++i) {
            rig.sink.sent.clear();
            while (rig.sink.sent.empty()) rig.runUntil(rig.responder->nextWake());
            rig.receive(peer, "192.0.2.200");
        }
    };
    probeThenLose(1);
    rig.receive(peer, "192.0.2.200");  // a second loss in the same round changes nothing
    probeThenLose(1);
    // Three losing messages have arrived by now but only two rounds are lost. If the repeated one
    // had counted, the rename would already be in the log.
    EXPECT_TRUE(rig.log.empty());
    probeThenLose(1);
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "mDNS: vantrel.local is taken on the network, trying vantrel-2.local"});
    rig.advance(5s);
    EXPECT_EQ(rig.responder->publishedName(0), "vantrel-2.local");
}

// An interface that changes after the names are announced is announced
// again, twice, 1 s apart, without new probes; memberships follow the table.
TEST(MdnsProbing, InterfaceChangeAnnouncesAgain) {
    Rig rig;
    const TimePoint start = rig.clock;
    rig.announce();
    EXPECT_EQ(rig.sink.joins, (std::vector<std::pair<int, std::uint32_t>>{
                                  {AF_INET, 2}, {AF_INET6, 2}, {AF_INET, 3}, {AF_INET6, 3}}));
    rig.runUntil(start + 60s);
    EXPECT_TRUE(rig.sink.sent.empty()) << "an unchanged table is not announced again";
    // The change is made at 60 s and the sink first shows it at 90 s, so the table is looked at
    // from time to time and not at the moment it changes.
    rig.interfaces[2].addresses.push_back(address("eth0", 2, "192.0.2.11"));
    rig.interfaces[5].addresses = {address("tun0", 5, "2001:db8:5::1")};  // IPv6 only
    rig.interfaces.erase(3);
    rig.runUntil(start + 120s);
    // x3 is interface 2 in both families and interface 5 in IPv6 alone. No probe appears, since
    // the names already belong to this host and only its addresses changed.
    EXPECT_EQ(timeline(rig, start),
              (std::vector<std::string>{"90000 announcement x3", "91000 announcement x3"}));
    EXPECT_EQ(rig.sink.leaves, (std::vector<std::pair<int, std::uint32_t>>{{AF_INET, 3}, {AF_INET6, 3}}));
    EXPECT_EQ(rig.sink.joins.back(), (std::pair<int, std::uint32_t>{AF_INET6, 5}));
    int aRecords = 0;
    for (const ParsedRecord& r : parse(rig.sink.sent[0].message).section(1)) aRecords += r.type == 1;
    // Interface 2 now has .10 and .11, and the announcement carries both, not just the new one.
    // Leaving out the old address could make caches drop it.
    EXPECT_EQ(aRecords, 2);
    EXPECT_EQ(rig.log.size(), 1u) << "the name line is logged once";
}

}  // namespace
}  // namespace sarv
