// Which received messages the responder accepts, and how it answers queries
// for its names: by multicast with hold-backs, or by legacy unicast.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/mdns/MdnsTestKit.h"

namespace sarv {
namespace {

using namespace mdns_test;

// Each name ends in a dot, as the names in parsed messages do, so the two can be compared
// directly.
const std::string kHost = "vantrel.local.";
const std::string kType = "_https._tcp.local.";
const std::string kInstance = "Vantrel (box)._https._tcp.local.";
const std::string kServices = "_services._dns-sd._udp.local.";

// The flags are 0, which makes this a standard query. Class 1 is the internet class, and its top
// bit (0x8001) asks for a unicast response. The id matters only to the legacy tests, where it has
// to come back.
Bytes query(const std::string& name, std::uint16_t type, std::uint16_t qclass = 1, std::uint16_t id = 0) {
    return Packet(id, 0).question(name, type, qclass).bytes();
}

// "A 192.0.2.10"-style summary of a section.
std::vector<std::string> summary(const std::vector<ParsedRecord>& records) {
    std::vector<std::string> out;
    // Class and TTL are left out, and so is the owner name except for PTR.
    // RecordsCarryTheirClassAndTtl checks the first two.
    for (const ParsedRecord& r : records) {
        std::string s;
        switch (r.type) {
            case 1:
                s = "A " + r.address;
                break;
            case 28:
                s = "AAAA " + r.address;
                break;
            case 12:
                s = "PTR " + r.name + " " + r.target;
                break;
            case 33:
                s = "SRV " + r.target + " " + std::to_string(r.port);
                break;
            case 16:
                s = "TXT " + r.txt;
                break;
            default:
                // An unexpected type still gives a line, so the comparison fails instead of
                // passing over the record.
                s = "type " + std::to_string(r.type);
        }
        out.push_back(s);
    }
    return out;
}

using Lines = std::vector<std::string>;

// Type 255 asks for any type. The additional section carries what the asker would want next: a PTR
// for the service type brings the instance's SRV and TXT and the host's addresses. The lists are
// compared in order, so a change in the order of writing also fails here.
TEST(MdnsAnswers, QueriesGetTheirRecordsAndTheHelpfulExtras) {
    struct Case {
        std::string name;
        std::uint16_t type;
        Lines answers;
        Lines additional;
    } cases[] = {
        {"VANTREL.LOCAL.", 1, {"A 192.0.2.10"}, {"AAAA 2001:db8::10"}},
        {kHost, 28, {"AAAA 2001:db8::10"}, {"A 192.0.2.10"}},
        {kHost, 255, {"A 192.0.2.10", "AAAA 2001:db8::10"}, {}},
        {kType,
         12,
         {"PTR " + kType + " " + kInstance},
         {"A 192.0.2.10", "AAAA 2001:db8::10", "SRV " + kHost + " 8073", "TXT path=/"}},
        {kServices, 12, {"PTR " + kServices + " " + kType}, {}},
        {kServices, 255, {"PTR " + kServices + " " + kType}, {}},
        {kInstance, 255, {"SRV " + kHost + " 8073", "TXT path=/"}, {"A 192.0.2.10", "AAAA 2001:db8::10"}},
        {kInstance, 16, {"TXT path=/"}, {"A 192.0.2.10", "AAAA 2001:db8::10"}},
        {kInstance, 33, {"SRV " + kHost + " 8073"}, {"A 192.0.2.10", "AAAA 2001:db8::10", "TXT path=/"}},
        {kHost, 15, {}, {}},  // MX
        {kType, 33, {}, {}},
        {"other.local.", 1, {}, {}},
    };
    for (const Case& c : cases) {
        // A new Rig for each row, since several rows ask for the same records and the hold-back of
        // one would silence the next.
        Rig rig;
        // Announcing comes first because queries get no answer while the names are still being
        // probed. The counts below rely on the sink being empty afterwards.
        rig.announce();
        rig.receive(query(c.name, c.type), "192.0.2.99");
        const auto sent = rig.sentMessages();
        if (c.answers.empty()) {
            // A name or type without records gets no message at all, not an empty response.
            EXPECT_TRUE(sent.empty()) << c.name << " " << c.type;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name << " " << c.type;
        EXPECT_TRUE(rig.sink.sent[0].toGroup);
        // The answer leaves by the address family and the interface on which the query arrived.
        EXPECT_EQ(rig.sink.sent[0].family, AF_INET);
        EXPECT_EQ(rig.sink.sent[0].ifindex, 2u);
        ASSERT_TRUE(sent[0].ok);
        EXPECT_EQ(sent[0].id, 0);
        // The response bit 0x8000 plus the authoritative bit 0x0400. Multicast answers also carry
        // id 0 and repeat no question, unlike the legacy replies further down.
        EXPECT_EQ(sent[0].flags, 0x8400);
        EXPECT_TRUE(sent[0].questions.empty());
        EXPECT_EQ(summary(sent[0].section(1)), c.answers) << c.name << " " << c.type;
        EXPECT_TRUE(sent[0].section(2).empty());
        EXPECT_EQ(summary(sent[0].section(3)), c.additional) << c.name << " " << c.type;
    }
}

TEST(MdnsAnswers, RecordsCarryTheirClassAndTtl) {
    Rig rig;
    rig.announce();
    // The service-type question draws in SRV, TXT and both addresses as extras, so one message
    // shows the class and TTL of all five record types.
    rig.receive(Packet(0, 0).question(kType, 12).question(kServices, 12).bytes(), "192.0.2.99");
    ASSERT_EQ(rig.sink.sent.size(), 1u);
    const ParsedMessage m = parse(rig.sink.sent[0].message);
    for (const ParsedRecord& r : m.records) {
        // Other hosts may hold PTR records under the same name, so these go out with plain class
        // 1. The others belong to this host alone and have the top bit set, which tells receivers
        // to replace what they have cached.
        const bool shared = r.type == 12;
        EXPECT_EQ(r.rrclass, shared ? 1 : 0x8001) << r.type;
        // Records that depend on the host's name or address live for 120 s, the PTR and TXT
        // records for 4500 s.
        EXPECT_EQ(r.ttl, (r.type == 1 || r.type == 28 || r.type == 33) ? 120u : 4500u) << r.type;
    }
}

// Multicast answers are held back per interface, family and kind: 1 s after
// the last, 250 ms when the query is a probe (it has authority records).
TEST(MdnsAnswers, MulticastHoldBack) {
    const Bytes plain = query(kHost, 1);
    // Section 2 is the authority section. The record there is the only thing that marks this query
    // as a probe and shortens the hold-back.
    const Bytes probe =
        Packet(0, 0).question(kHost, 255).record(2, kHost, 1, Packet::a("192.0.2.10")).bytes();
    struct Case {
        const Bytes* message;
        std::chrono::milliseconds gap;
        bool answeredAgain;
    } cases[] = {
        {&plain, 999ms, false},
        {&plain, 1000ms, true},
        {&probe, 249ms, false},
        {&probe, 250ms, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.announce();
        rig.receive(*c.message, "192.0.2.99");
        ASSERT_EQ(rig.sink.sent.size(), 1u);
        // The gaps sit on both sides of each limit: 999 ms is still silent and 1000 ms is
        // answered, likewise 249 and 250 ms for a probe.
        rig.clock += c.gap;
        rig.receive(*c.message, "192.0.2.99");
        EXPECT_EQ(rig.sink.sent.size(), c.answeredAgain ? 2u : 1u) << c.gap.count();
    }

    // Another family, interface or kind has its own time.
    Rig rig;
    rig.announce();
    rig.receive(plain, "192.0.2.99");
    rig.receive(plain, "2001:db8::99");
    rig.receive(plain, "198.51.100.99", 5353, 3);
    // The AAAA record already went out as an extra with the first answer, yet asking for it gets a
    // reply at once. Only records in the answer section start a hold-back for their kind.
    rig.receive(query(kHost, 28), "192.0.2.99");
    ASSERT_EQ(rig.sink.sent.size(), 4u);
    EXPECT_EQ(rig.sink.sent[1].family, AF_INET6);
    EXPECT_EQ(rig.sink.sent[2].ifindex, 3u);
    // A held-back kind drops out; the rest of the question is answered.
    rig.receive(query(kHost, 255), "192.0.2.99");
    EXPECT_EQ(rig.sink.sent.size(), 4u) << "A and AAAA both held back";
}

TEST(MdnsAnswers, AnAnswerWithNoRecordsHoldsNothingBack) {
    Rig rig;
    // Taken before announce, so that the 29900 ms below count from the start of the responder and
    // not from the end of the announcement.
    const TimePoint start = rig.clock;
    rig.announce();
    rig.runUntil(start + 29900ms);  // just before the interface refresh
    rig.interfaces[3].addresses.push_back(address("wlan0", 3, "2001:db8:3::10"));
    rig.receive(query(kHost, 28), "198.51.100.99", 5353, 3);  // interface 3 has no IPv6 yet
    EXPECT_TRUE(rig.sink.sent.empty());
    // This passes the 30 s mark, where the interfaces are read again.
    rig.advance(200ms);  // the refresh sees the address and announces
    // The announcement of the new address must not be counted as an answer.
    rig.sink.sent.clear();
    // Only 200 ms have gone by since the unanswered query. Had that one started the 1 s hold-back,
    // nothing would be sent here.
    rig.receive(query(kHost, 28), "198.51.100.99", 5353, 3);
    ASSERT_EQ(rig.sink.sent.size(), 1u) << "the empty answer 200 ms before held nothing back";
    EXPECT_EQ(summary(parse(rig.sink.sent[0].message).section(1)), Lines{"AAAA 2001:db8:3::10"});
}

TEST(MdnsAnswers, UnicastResponseBitIsAnsweredByMulticast) {
    Rig rig;
    rig.announce();
    // The top bit of the question's class asks for a unicast response. The query comes from the
    // mDNS port, so it goes to the group all the same.
    rig.receive(query(kHost, 1, 0x8001), "192.0.2.99");
    ASSERT_EQ(rig.sink.sent.size(), 1u);
    EXPECT_TRUE(rig.sink.sent[0].toGroup);
}

TEST(MdnsAnswers, LegacyUnicastReply) {
    Rig rig;
    rig.announce();
    // A source port other than 5353 marks an ordinary resolver that does not listen to the group,
    // so the reply goes straight back to its address and port.
    rig.receive(query("VANTREL.local.", 1, 1, 0x1234), "192.0.2.99", 12345);
    rig.receive(query("VANTREL.local.", 1, 1, 0x1235), "192.0.2.99", 12345);  // no hold-back
    ASSERT_EQ(rig.sink.sent.size(), 2u);
    const Sent& s = rig.sink.sent[0];
    EXPECT_FALSE(s.toGroup);
    EXPECT_EQ(s.to, "192.0.2.99");
    EXPECT_EQ(s.toPort, 12345);
    const ParsedMessage m = parse(s.message);
    ASSERT_TRUE(m.ok);
    // An ordinary resolver matches a reply to its query by the id and the question, so both come
    // back, the name in the asker's own letter case.
    EXPECT_EQ(m.id, 0x1234);
    EXPECT_EQ(m.flags, 0x8400);
    ASSERT_EQ(m.questions.size(), 1u);
    EXPECT_EQ(m.questions[0].name, "VANTREL.local.");
    EXPECT_EQ(m.questions[0].type, 1);
    EXPECT_EQ(summary(m.section(1)), Lines{"A 192.0.2.10"});
    EXPECT_EQ(summary(m.section(3)), Lines{"AAAA 2001:db8::10"});
    // In a legacy reply no record keeps the cache-flush bit, and TTLs of 120 and 4500 s are cut to
    // 10 s.
    for (const ParsedRecord& r : m.records) {
        EXPECT_EQ(r.rrclass, 1);
        EXPECT_EQ(r.ttl, 10u);
    }
    EXPECT_EQ(parse(rig.sink.sent[1].message).id, 0x1235);

    // Only questions that added something are repeated.
    rig.receive(Packet(7, 0).question(kHost, 1).question("other.local.", 1).question(kHost, 255).bytes(),
                "192.0.2.99", 12345);
    ASSERT_EQ(rig.sink.sent.size(), 3u);
    const ParsedMessage both = parse(rig.sink.sent[2].message);
    ASSERT_EQ(both.questions.size(), 2u);
    EXPECT_EQ(both.questions[1].type, 255);
}

// The bucket starts with 20 replies and gains one every 50 ms. All 25 queries arrive at one
// instant, so the last five are dropped.
TEST(MdnsAnswers, LegacyRepliesShareOneBucket) {
    Rig rig;
    rig.announce();
    const Bytes q = query(kHost, 1, 1, 1);
    for (int i = 0; i < 25; ++i) rig.receive(q, "192.0.2.99", 40000);
    EXPECT_EQ(rig.sink.sent.size(), 20u) << "the 21st in one instant is dropped";
    rig.clock += 49ms;
    rig.receive(q, "192.0.2.99", 40000);
    EXPECT_EQ(rig.sink.sent.size(), 20u);
    rig.clock += 1ms;
    rig.receive(q, "192.0.2.99", 40000);
    EXPECT_EQ(rig.sink.sent.size(), 21u) << "one more every 50 ms";
    // Ten seconds would earn 200 replies, but only 20 are kept: 21 sent before plus 20 makes 41.
    rig.clock += 10s;
    for (int i = 0; i < 25; ++i) rig.receive(q, "192.0.2.99", 40000);
    EXPECT_EQ(rig.sink.sent.size(), 41u) << "the bucket holds 20, however long it rested";
}

// A source is on-link by its address (link-local, or in a subnet of the
// arrival interface); other sources count only with TTL 255, and never get
// a unicast reply.
TEST(MdnsAnswers, OnLinkRules) {
    struct Case {
        std::string from;
        std::uint16_t port;
        int ttl;
        const char* expect;  // "", "group" or "unicast"
    } cases[] = {
        {"203.0.113.5", 5353, 64, ""},       {"203.0.113.5", 5353, -1, ""},
        {"203.0.113.5", 5353, 255, "group"}, {"203.0.113.5", 12345, 255, ""},
        {"192.0.2.200", 5353, 1, "group"},   {"192.0.2.200", 12345, 64, "unicast"},
        {"192.0.3.1", 12345, 255, ""},       {"169.254.1.1", 12345, 1, "unicast"},
        {"fe80::1", 12345, 1, "unicast"},    {"febf::1", 12345, 1, "unicast"},
        {"fec0::1", 12345, 1, ""},           {"2001:db8::99", 12345, 1, "unicast"},
        {"2001:db8:1::99", 12345, 64, ""},   {"2001:db8:1::99", 5353, 255, "group"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.announce();
        rig.receive(query(kHost, 1), c.from, c.port, 2, c.ttl);
        // The empty case has to be tested first, because sent[0] does not exist then.
        const std::string got = rig.sink.sent.empty() ? "" : rig.sink.sent[0].toGroup ? "group" : "unicast";
        EXPECT_EQ(got, c.expect) << c.from << " port " << c.port << " ttl " << c.ttl;
    }
    // The subnet is the arrival interface's: 198.51.100.0/24 is on interface 3, not 2.
    Rig rig;
    rig.announce();
    // With TTL 64 only the subnet could make this source on-link, so silence shows that interface
    // 3's subnet is not consulted for a query on interface 2.
    rig.receive(query(kHost, 1), "198.51.100.99", 12345, 2, 64);
    EXPECT_TRUE(rig.sink.sent.empty());
}

TEST(MdnsAnswers, MalformedOrStrayMessagesAreDropped) {
    // This message is answered when left unchanged, so the silence in each altered row comes from
    // the alteration.
    const Bytes good = query(kHost, 1);
    // Bytes 2 and 3 hold the flags, high byte first. The opcode takes the four bits under 0x7800,
    // so opcode 1 is 0x0800, and the response code takes the lowest four.
    auto withFlags = [&](std::uint16_t flags) {
        Bytes m = good;
        m[2] = static_cast<std::uint8_t>(flags >> 8), m[3] = static_cast<std::uint8_t>(flags);
        return m;
    };
    // Bytes 4 and 5 hold the question count. A question needs at least 5 bytes: 1 for a root name,
    // 2 for the type and 2 for the class. This query has 31 bytes, so (31 - 12) / 5 + 1 = 4
    // questions is one more than could fit after the header.
    auto withQuestionCount = [&](std::uint16_t n) {
        Bytes m = good;
        m[4] = static_cast<std::uint8_t>(n >> 8), m[5] = static_cast<std::uint8_t>(n);
        return m;
    };
    const Bytes cut(good.begin(), good.end() - 1);  // the class is cut short
    struct Case {
        const char* what;
        Bytes message;
        std::uint32_t ifindex;
    } cases[] = {
        {"opcode 1", withFlags(0x0800), 2},
        {"opcode 15", withFlags(0x7800), 2},
        {"response code 1", withFlags(0x0001), 2},
        {"more questions than fit", withQuestionCount(static_cast<std::uint16_t>((good.size() - 12) / 5 + 1)),
         2},
        {"a second question that is not there", withQuestionCount(2), 2},
        {"question cut short", cut, 2},
        {"header only, cut", Bytes(good.begin(), good.begin() + 11), 2},
        {"unknown interface", good, 9},
        {"interface not in the table", good, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.announce();
        rig.receive(c.message, "192.0.2.99", 5353, c.ifindex);
        EXPECT_TRUE(rig.sink.sent.empty()) << c.what;
    }
    // An interface without addresses answers nothing.
    Rig rig;
    // Unlike interface 9 above, this one is in the table but has no address to answer with.
    rig.interfaces[4] = MdnsInterface{};
    rig.announce();
    rig.receive(good, "192.0.2.99", 5353, 4);
    EXPECT_TRUE(rig.sink.sent.empty());
}

TEST(MdnsAnswers, NothingIsAnsweredWhileProbing) {
    Rig rig;
    rig.responder->begin();
    rig.advance(400ms);  // two probes out
    // The probes are messages too and would spoil the check for silence.
    rig.sink.sent.clear();
    rig.receive(query(kHost, 1), "192.0.2.99");
    // The second query takes the legacy path, which has to stay silent during probing as well.
    rig.receive(query(kHost, 1), "192.0.2.99", 12345);
    EXPECT_TRUE(rig.sink.sent.empty());
}

TEST(MdnsAnswers, AnswersGoOnlyWhereTheSocketIsOpen) {
    Rig rig;
    rig.announce();
    // Closed only after the announcement, so the names are established and just the sending is
    // affected.
    rig.sink.open6 = false;
    rig.receive(query(kHost, 1), "2001:db8::99");
    rig.receive(query(kHost, 1), "2001:db8::99", 12345);
    EXPECT_TRUE(rig.sink.sent.empty());
    // IPv4 still answers, so the silence above comes from the closed IPv6 socket alone.
    rig.receive(query(kHost, 1), "192.0.2.99");
    EXPECT_EQ(rig.sink.sent.size(), 1u);
}

}  // namespace
}  // namespace sarv
