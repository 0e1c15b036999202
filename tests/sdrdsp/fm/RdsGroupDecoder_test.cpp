#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/Utf8Text.h"

#include "RdsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

// The encoded streams, the receiving channel and the listener of the fixture.
using namespace rds_test;

const std::string kRadioText = "Now playing: Blue Monday by New Order";
const std::string kLongPs = "Radio S\xC3\xA9ptima Norte";

// A station that sends every group type the decoder reads.
Period fullStation(int groups) {
    Period p;
    rds_test::Station& s = p.station;
    s.pi = 0xD312;
    s.pty = 10;
    s.tp = 1;
    s.ta = 1;
    s.ms = 0;
    s.di = 9;
    s.ps = "RADIO 7 ";
    s.af = {10, 52, 150};
    s.afLfMf = {5};
    s.rt = kRadioText;
    s.ecc = 0xE0;
    s.language = 8;
    s.pin = {12, 18, 30};
    s.ptyn = "ROCKPOP ";
    s.longPs = kLongPs;
    s.rtPlus = rds_test::RtPlus{};
    s.rtPlus->tag1 = {1, 13, 11};  // "Blue Monday"
    s.rtPlus->tag2 = {4, 28, 9};   // "New Order"
    rds_test::Eon e;
    e.pi = 0xD3A1;
    e.ps = "OTHER FM";
    e.afCode = 40;
    e.mapped = {{10, 60}, {10, 61}};
    e.mappedAm = {{10, 1}, {10, 16}};
    e.tp = 1;
    s.eon = {e};
    p.groups = groups;
    p.schedule = {"0A", "2A", "0A", "2A", "1A", "0A", "2A", "3A", "0A", "11A", "10A",
                  "14A", "0A", "2A", "15A", "14B", "0A", "15B", "2A", "15A"};
    // 23:58:59 at +1 hour: clock groups at 23:59 and at 00:00 of the next day.
    p.clock = rds_test::Clock{60000, 23 * 60 + 58, 59.0, 2};
    return p;
}

std::vector<int> sorted(const std::int32_t* v, int n) {
    std::vector<int> out(v, v + n);
    std::sort(out.begin(), out.end());
    return out;
}

// Minutes after 23:59 of MJD 60000 that the last clock group of a stream of
// this many groups carries (the first comes one second in, then one a minute).
int lastClockMinute(int groups) { return static_cast<int>((groups * 104 / 1187.5 - 1.0) / 60.0); }

// Everything the full station sends, as the decoder should end up with it.
void expectFullStation(const RdsDecoder& d, const RecordingSink& sink, int groups) {
    const RdsStationData& st = d.station();
    EXPECT_EQ(d.pi(), 0xD312);
    EXPECT_EQ(st.psText, "RADIO 7");
    ASSERT_FALSE(sink.ps.empty());
    EXPECT_EQ(sink.ps.back().text, "RADIO 7");
    EXPECT_EQ(sink.ps.back().pi, 0xD312);
    EXPECT_EQ(st.pty, 10);
    EXPECT_EQ(st.tp, 1);
    EXPECT_EQ(st.ta, 1);
    EXPECT_EQ(st.ms, 0);
    EXPECT_EQ(st.di, 9u);
    EXPECT_EQ(st.diSeen, 15u);
    // The LF frequency after code 250 is not an FM one; the order is that of
    // arrival.
    EXPECT_EQ(sorted(st.afKHz, st.afCount), (std::vector<int>{88500, 92700, 102500}));
    EXPECT_EQ(st.ecc, 0xE0);
    ASSERT_FALSE(sink.eccs.empty());
    EXPECT_EQ(sink.eccs.back(), std::make_pair(0xD312, 0xE0u));
    EXPECT_EQ(st.language, 8);
    EXPECT_EQ(st.pinDay, 12);
    EXPECT_EQ(st.pinHour, 18);
    EXPECT_EQ(st.pinMinute, 30);
    EXPECT_EQ(std::string(st.ptyn, 8), "ROCKPOP ");
    EXPECT_EQ(st.ptynMask, 3u);
    EXPECT_EQ(rdsUtf8Field(st.longPs, 32), kLongPs);
    EXPECT_EQ(st.longPsMask, 255u);
    // After midnight into MJD 60001, one hour ahead of UTC.
    const int minute = lastClockMinute(groups);
    ASSERT_GE(minute, 1);
    EXPECT_EQ(st.ctMjd, 60001);
    EXPECT_EQ(st.ctMinutes, minute - 1);
    EXPECT_EQ(st.ctOffset, 2);
    ASSERT_EQ(st.eonCount, 1);
    const RdsEonEntry& e = st.eon[0];
    EXPECT_EQ(e.pi, 0xD3A1);
    EXPECT_EQ(std::string(e.ps, 8), "OTHER FM");
    EXPECT_EQ(e.afKHz, 91500);
    EXPECT_EQ(e.tp, 1);
    EXPECT_EQ(e.ta, 0);
    // Tuned 88.5 MHz maps to 93.5, 93.6 MHz, LF code 1 and MF code 16.
    EXPECT_EQ(sorted(e.tunedKHz, e.mappedCount), (std::vector<int>{88500, 88500, 88500, 88500}));
    EXPECT_EQ(sorted(e.mappedKHz, e.mappedCount), (std::vector<int>{153, 531, 93500, 93600}));
    ASSERT_EQ(st.odaCount, 1);
    EXPECT_EQ(st.oda[0].aid, 0x4BD7);
    EXPECT_EQ(st.oda[0].groupCode, 22);
    EXPECT_EQ(st.rtPlusGroup, 22);
    EXPECT_EQ(st.rtText, kRadioText);
    EXPECT_TRUE(st.rtComplete);
    EXPECT_EQ(st.rtLength, static_cast<int>(kRadioText.size()));
    ASSERT_FALSE(sink.rt.empty());
    EXPECT_EQ(sink.rt.back().text, kRadioText);
    EXPECT_EQ(sink.rt.back().ab, 0);
    EXPECT_STREQ(st.rtPlusTitle, "Blue Monday");
    EXPECT_STREQ(st.rtPlusArtist, "New Order");
}

// Every report must be the truth so far: a prefix of the station's text.
void expectOnlyTruth(const RecordingSink& sink, const std::string& ps, const std::string& rt) {
    for (const rds_test::TextReport& r : sink.ps) {
        ASSERT_EQ(r.pi, 0xD312);
        ASSERT_EQ(ps.compare(0, r.text.size(), r.text), 0) << "PS reported as '" << r.text << "'";
    }
    for (const rds_test::TextReport& r : sink.rt) {
        ASSERT_EQ(r.pi, 0xD312);
        ASSERT_EQ(rt.compare(0, r.text.size(), r.text), 0) << "RadioText reported as '" << r.text << "'";
    }
}

TEST(RdsGroupDecoder, CleanStreamGivesEveryValueSent) {
    const Encoded e = rds_test::encode({fullStation(800)});
    ASSERT_TRUE(e.ok) << e.error;
    Listener rx;
    rx.feed(rds_test::receive(e));
    expectFullStation(rx.d, rx.sink, 800);
    expectOnlyTruth(rx.sink, "RADIO 7", kRadioText);
}

TEST(RdsGroupDecoder, RandomErrorsAndCoveredBurstsChangeNothing) {
    const Encoded e = rds_test::encode({fullStation(1600)});
    ASSERT_TRUE(e.ok) << e.error;
    struct Case {
        double bitErrorRate;
        int burstLength;  // longest burst injected and corrected
        std::uint64_t seed;
    };
    const Case cases[] = {{0.002, 1, 1}, {0.005, 2, 2}, {0.01, 2, 3}, {0.0, 5, 4}, {0.003, 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.bitErrorRate << " burst " << c.burstLength);
        std::mt19937_64 rng(c.seed);
        Received r = rds_test::receive(e);
        rds_test::randomErrors(r, c.bitErrorRate, rng);
        // One burst in every third block, inside the block.
        for (std::size_t b = 0; b + 1 < r.size() / kBlockBits; b += 3) {
            const int length = 1 + static_cast<int>(rng() % static_cast<unsigned>(c.burstLength));
            rds_test::burst(r, b * kBlockBits + rng() % (kBlockBits - static_cast<unsigned>(length) + 1), length, rng);
        }
        RdsDecoder d;
        d.burstLength = c.burstLength;
        RecordingSink sink;
        d.setSink(&sink, 0);
        rds_test::feed(d, sink, r);
        expectFullStation(d, sink, 1600);
        expectOnlyTruth(sink, "RADIO 7", kRadioText);
    }
}

TEST(RdsGroupDecoder, LongBurstsAndErasedBlocksDelayButNeverFalsify) {
    const Encoded e = rds_test::encode({fullStation(4800)});
    ASSERT_TRUE(e.ok) << e.error;
    for (std::uint64_t seed = 10; seed < 14; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Received r = rds_test::receive(e);
        const std::size_t blocks = r.size() / kBlockBits;
        for (std::size_t b = 0; b < blocks; ++b) {
            const unsigned roll = static_cast<unsigned>(rng() % 10);
            if (roll < 2) {
                rds_test::eraseBlock(r, b, rng);
            } else if (roll < 4) {
                // 3 to 9 bits, possibly across the block boundary.
                const int length = 3 + static_cast<int>(rng() % 7);
                rds_test::burst(r, b * kBlockBits + rng() % kBlockBits, length, rng);
            }
        }
        Listener rx;
        rx.feed(r);
        expectOnlyTruth(rx.sink, "RADIO 7", kRadioText);
        const RdsStationData& st = rx.d.station();
        EXPECT_EQ(rx.d.pi(), 0xD312);
        EXPECT_EQ(st.psText, "RADIO 7");
        EXPECT_EQ(st.pty, 10);
        EXPECT_EQ(st.rtText, kRadioText);
        EXPECT_EQ(std::string(st.ptyn, 8), "ROCKPOP ");
        EXPECT_EQ(rdsUtf8Field(st.longPs, 32), kLongPs);
        EXPECT_STREQ(st.rtPlusTitle, "Blue Monday");
        // Few clock groups come through whole: a time may be late, never
        // one that was not sent.
        if (st.ctMjd != -1) {
            const int sent = (st.ctMjd - 60001) * 1440 + st.ctMinutes;
            EXPECT_GE(sent, -1);
            EXPECT_LE(sent, lastClockMinute(4800) - 1);
        }
    }
}

}  // namespace
}  // namespace sdrdsp_fm

namespace sdrdsp_fm {
namespace {

Period simpleStation(int pi, int pty, const std::string& ps, int groups) {
    Period p;
    p.station.pi = pi;
    p.station.pty = pty;
    p.station.ps = ps;
    p.groups = groups;
    p.schedule = {"0A"};
    return p;
}

TEST(RdsGroupDecoder, GroupWithoutBlockAWaitsForAPiAndMatchesItsRawBits) {
    const Encoded e = rds_test::encode({simpleStation(0xD312, 10, "RADIO 7 ", 12)});
    ASSERT_TRUE(e.ok) << e.error;
    // Block A of a group damaged in the bits listed: too many for correction.
    const std::uint32_t six = (1u << 0) | (1u << 4) | (1u << 8) | (1u << 12) | (1u << 16) | (1u << 20);
    const std::uint32_t seven = six | (1u << 24);
    RdsDecoder probe;
    for (std::uint32_t pattern : {six, seven}) {
        std::uint32_t w = e.groups[0].blocks[0] ^ pattern;
        int corrected = 0;
        ASSERT_FALSE(probe.correctBlock(kOffsetA, w, corrected));
    }
    Received r = rds_test::receive(e);
    rds_test::setBlock(r, 1 * 4, e.groups[1].blocks[0] ^ six);   // before any PI
    rds_test::setBlock(r, 8 * 4, e.groups[8].blocks[0] ^ six);   // within 6 bits
    rds_test::setBlock(r, 9 * 4, e.groups[9].blocks[0] ^ seven); // 7 bits off
    Listener rx;
    // Group 0 is partial (synchronised at its block C), group 1 has no PI yet.
    rx.feed(r, 0, 2 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0);
    EXPECT_EQ(rx.d.station().groupTotal, 0);
    rx.feed(r, 2 * kGroupBits, 8 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xD312);
    const int counted = rx.d.station().groupTotal;
    rx.feed(r, 8 * kGroupBits, 9 * kGroupBits);
    EXPECT_EQ(rx.d.station().groupTotal, counted + 1);
    rx.feed(r, 9 * kGroupBits, 10 * kGroupBits);
    EXPECT_EQ(rx.d.station().groupTotal, counted + 1) << "dropped at 7 bits";
}

TEST(RdsGroupDecoder, NewPiNeedsTwoCleanReceptions) {
    std::vector<Period> periods = {simpleStation(0xD312, 10, "RADIO 7 ", 30),
                                   simpleStation(0xC201, 4, "OTHER   ", 3)};
    const Encoded e = rds_test::encode(periods);
    ASSERT_TRUE(e.ok) << e.error;
    const Received r = rds_test::poorReception(e);
    Listener rx;
    rx.feed(r, 0, 30 * kGroupBits);
    ASSERT_EQ(rx.d.pi(), 0xD312);
    ASSERT_EQ(rx.d.station().psText, "RADIO 7");
    rx.feed(r, 30 * kGroupBits, 31 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xD312) << "seen once";
    EXPECT_EQ(rx.d.station().psText, "RADIO 7");
    EXPECT_EQ(rx.d.station().pty, 10);
    rx.feed(r, 31 * kGroupBits, 32 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xC201) << "seen again, both clean";
    EXPECT_EQ(rx.d.station().psText, "");
    EXPECT_NE(rx.d.station().pty, 10);
    for (const rds_test::TextReport& rep : rx.sink.ps) {
        EXPECT_TRUE(rep.pi == 0xD312 ? std::string("RADIO 7").rfind(rep.text, 0) == 0 : rep.text.empty())
            << rep.text;
    }
}

TEST(RdsGroupDecoder, HeaderChangeNeedsATrustedOrTwiceCleanBlockB) {
    std::vector<Period> periods = {simpleStation(0xD312, 5, "RADIO 7 ", 30),
                                   simpleStation(0xD312, 10, "RADIO 7 ", 4)};
    periods[1].station.ta = 1;
    const Encoded e = rds_test::encode(periods);
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::poorReception(e);
    r.flip(30 * kGroupBits + kBlockBits + 20, 0.2f);  // one corrected bit in the first PTY 10 block B
    Listener rx;
    rx.feed(r, 0, 30 * kGroupBits);
    ASSERT_EQ(rx.d.station().pty, 5);
    ASSERT_EQ(rx.d.station().rawTa, 0);
    rx.feed(r, 30 * kGroupBits, 31 * kGroupBits);
    EXPECT_EQ(rx.d.station().pty, 5);
    EXPECT_EQ(rx.d.station().rawTa, 0) << "the rest of the group is dropped";
    rx.feed(r, 31 * kGroupBits, 32 * kGroupBits);
    EXPECT_EQ(rx.d.station().pty, 5) << "one clean reception";
    rx.feed(r, 32 * kGroupBits, 33 * kGroupBits);
    EXPECT_EQ(rx.d.station().pty, 10) << "two clean receptions";
    EXPECT_EQ(rx.d.station().rawTa, 1);
}

TEST(RdsGroupDecoder, StationNameChangesOnlyAsAWhole) {
    Listener rx;
    auto seg = [&](int a, const char* two) {
        rx.d.psSegment(a, static_cast<std::uint16_t>((static_cast<unsigned char>(two[0]) << 8) |
                                                  static_cast<unsigned char>(two[1])),
                    0xD312);
    };
    auto last = [&] { return rx.sink.ps.empty() ? std::string("(none)") : rx.sink.ps.back().text; };
    // Before the first whole name every segment shows as it arrives.
    seg(1, "CD");
    EXPECT_EQ(last(), "");  // segment 0 missing: nothing to show before it
    seg(0, "AB");
    EXPECT_EQ(last(), "ABCD");
    seg(0, "XY");
    EXPECT_EQ(last(), "XYCD");
    seg(2, "EF");
    seg(3, "GH");
    EXPECT_EQ(last(), "XYCDEFGH");
    // Whole now: one changed segment is held back ...
    const std::size_t reports = rx.sink.ps.size();
    seg(1, "12");
    EXPECT_EQ(rx.sink.ps.size(), reports);
    seg(2, "EF");
    seg(3, "GH");
    EXPECT_EQ(rx.sink.ps.size(), reports);
    // ... until every segment has repeated unchanged since the change.
    seg(0, "XY");
    EXPECT_EQ(last(), "XY12EFGH");
    // A run of four new segments in order is a new name at once.
    seg(0, "NE");
    seg(1, "W ");
    seg(2, "NA");
    EXPECT_EQ(last(), "XY12EFGH");
    seg(3, "ME");
    EXPECT_EQ(last(), "NEW NAME");
}

TEST(RdsGroupDecoder, AlternativeFrequencyListLimits) {
    Period p = simpleStation(0xD312, 10, "RADIO 7 ", 200);
    for (int code = 1; code <= 30; ++code) {
        p.station.af.push_back(code);
    }
    p.station.afLfMf = {7, 100};  // FM codes by number: must not be read after 250
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    Listener rx;
    rx.feed(rds_test::receive(e));
    const RdsStationData& st = rx.d.station();
    ASSERT_EQ(st.afCount, kRdsMaxAf);
    for (int i = 0; i < st.afCount; ++i) {
        const int code = (st.afKHz[i] - 87500) / 100;
        EXPECT_TRUE(code >= 1 && code <= 30) << st.afKHz[i];
        EXPECT_NE(code, 100);
    }
    // Code 205 fills the odd last pair of a list (31 codes with the count).
    Period filler = simpleStation(0xD312, 10, "RADIO 7 ", 60);
    filler.station.af = {1, 2};
    const Encoded e2 = rds_test::encode({filler});
    ASSERT_TRUE(e2.ok) << e2.error;
    RdsDecoder d2;
    d2.setSink(&rx.sink, 0);
    rds_test::feed(d2, rx.sink, rds_test::receive(e2));
    EXPECT_EQ(sorted(d2.station().afKHz, d2.station().afCount), (std::vector<int>{87600, 87700}));
}

TEST(RdsGroupDecoder, ClockTimeAcceptedByContinuityAcrossMidnight) {
    Period p = simpleStation(0xD312, 10, "RADIO 7 ", 800);
    p.schedule = {"0A", "0A", "2A"};
    p.station.rt = "x";
    p.clock = rds_test::Clock{60000, 23 * 60 + 58, 59.0, -3};
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    const Received r = rds_test::poorReception(e);
    std::size_t clockGroups[2] = {0, 0};
    int found = 0;
    for (std::size_t g = 0; g < e.groups.size() && found < 2; ++g) {
        if (e.groups[g].code == rdsTypeCode(4, 0)) {
            clockGroups[found++] = g;
        }
    }
    ASSERT_EQ(found, 2);
    Listener rx;
    rx.feed(r, 0, (clockGroups[0] + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().ctMinutes, -1) << "23:59 once, untrusted";
    rx.feed(r, (clockGroups[0] + 1) * kGroupBits, (clockGroups[1] + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().ctMjd, 60001);
    EXPECT_EQ(rx.d.station().ctMinutes, 0);
    // The offset of an untrusted block D counts once it repeats.
    EXPECT_EQ(rx.d.station().ctOffset, -3);
}

TEST(RdsGroupDecoder, RadioTextPlusOnlyOnGroupsThatMayCarryIt) {
    Period p = simpleStation(0xD312, 10, "RADIO 7 ", 40);
    p.schedule = {"0A", "3A"};
    p.station.rtPlus = rds_test::RtPlus{};
    p.station.rtPlus->group = rdsTypeCode(2, 0);
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    Listener rx;
    rx.feed(rds_test::receive(e));
    EXPECT_EQ(rx.d.station().rtPlusGroup, -1);
    ASSERT_EQ(rx.d.station().odaCount, 1);
    EXPECT_EQ(rx.d.station().oda[0].aid, 0x4BD7);
    EXPECT_EQ(rx.d.station().oda[0].groupCode, rdsTypeCode(2, 0));
}

// ---- Cases from faults found ---------------------------------------------

// A new station whose first group needed a correction in block A: its later
// clean groups must still be able to replace the old PI.
TEST(RdsGroupDecoder, NewPiAfterACorrectedFirstReception) {
    const std::vector<Period> periods = {simpleStation(0xD312, 10, "RADIO 7 ", 30),
                                         simpleStation(0xC201, 4, "OTHER   ", 5)};
    const Encoded e = rds_test::encode(periods);
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::poorReception(e);
    r.flip(30 * kGroupBits + 9, 0.2f);  // block A of the new station's first group
    Listener rx;
    rx.feed(r, 0, 32 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xD312) << "one clean reception only";
    rx.feed(r, 32 * kGroupBits, 33 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xC201);
}

// Synchronisation lost at a block B, right after a clean block A of the old
// station; the new station's first groups come in so that acquisition locks
// on a block A and the next group is processed from its block B. The old
// block A must not stand in for the PI of that group.
TEST(RdsGroupDecoder, StaleBlockAfterResynchronisationIsNotTheStationsPi) {
    Period a = simpleStation(0xD312, 10, "RADIO 7 ", 23);
    a.schedule = {"0A", "2A"};
    a.station.rt = "Old station text";
    Period b = simpleStation(0x6A55, 10, "INTRUDER", 4);
    b.schedule = {"0A", "2A"};  // the group processed from block B is a 2A
    b.station.rt = "New station text";
    const Encoded e = rds_test::encode({a, b});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    std::mt19937_64 rng(21);
    // Groups 14 to 22 keep only block A: sync is lost at block B of group 22.
    for (std::size_t g = 14; g <= 22; ++g) {
        for (std::size_t k = 1; k < 4; ++k) {
            rds_test::setBlock(r, g * 4 + k, rds_test::uncorrectableWord(rng));
        }
    }
    // The new station: its first blocks A and B lost, so its C, D and the
    // next A are the three agreeing offset words.
    rds_test::setBlock(r, 23 * 4, rds_test::uncorrectableWord(rng));
    rds_test::setBlock(r, 23 * 4 + 1, rds_test::uncorrectableWord(rng));
    Listener rx;
    rx.feed(r, 0, 23 * kGroupBits + 2 * kBlockBits);
    ASSERT_FALSE(rx.d.synced());
    rx.feed(r, 23 * kGroupBits + 2 * kBlockBits);
    ASSERT_TRUE(rx.d.synced());
    for (const rds_test::TextReport& rep : rx.sink.ps) {
        const std::string truth = rep.pi == 0xD312 ? "RADIO 7" : "INTRUDER";
        ASSERT_EQ(truth.rfind(rep.text, 0), 0u) << std::hex << rep.pi << " " << rep.text;
    }
    for (const rds_test::TextReport& rep : rx.sink.rt) {
        const std::string truth = rep.pi == 0xD312 ? "Old station text" : "New station text";
        ASSERT_EQ(truth.rfind(rep.text, 0), 0u) << std::hex << rep.pi << " " << rep.text;
    }
}

// A regional neighbour whose PI codeword lies 6 bits from the station's: its
// groups with a damaged block A were taken for the old station's while the
// new PI was still waiting for its repeat.
TEST(RdsGroupDecoder, DamagedBlockAOfANewStationIsNobodys) {
    Period a = simpleStation(0xD312, 10, "RADIO 7 ", 40);
    a.schedule = {"0A", "10A"};
    a.station.ptyn = "OLDNAME ";
    Period b = simpleStation(0xD392, 10, "RADIO 9 ", 12);
    b.schedule = {"0A", "10A"};
    b.station.ptyn = "NEWNAME ";
    const Encoded e = rds_test::encode({a, b});
    ASSERT_TRUE(e.ok) << e.error;
    const std::uint32_t oldA = rdsCodeword(0xD312, kOffsetA);
    const std::uint32_t newA = rdsCodeword(0xD392, kOffsetA);
    ASSERT_EQ(std::popcount(oldA ^ newA), 6);
    // From the new station's second group on, its block A is damaged in two
    // of the six bits where the codewords differ: 4 bits from the old PI,
    // beyond correction as either.
    const std::uint32_t diff = oldA ^ newA;
    RdsDecoder probe;
    auto correctable = [&probe](std::uint32_t word) {
        for (int kind = 0; kind < 5; ++kind) {
            std::uint32_t w = word;
            int bits = 0;
            if (probe.correctBlock(kind, w, bits)) {
                return true;
            }
        }
        return false;
    };
    std::uint32_t damaged = 0;
    for (int i = 0; i < 26 && damaged == 0; ++i) {
        for (int j = i + 1; j < 26 && damaged == 0; ++j) {
            const std::uint32_t pair = (1u << i) | (1u << j);
            if ((diff & pair) == pair && !correctable(newA ^ pair)) {
                damaged = newA ^ pair;
            }
        }
    }
    ASSERT_NE(damaged, 0u);
    ASSERT_EQ(std::popcount(damaged ^ oldA), 4);
    Received r = rds_test::poorReception(e);
    for (std::size_t g = 41; g < 52; ++g) {
        rds_test::setBlock(r, g * 4, damaged, 0.2f);
    }
    Listener rx;
    rx.feed(r, 0, 40 * kGroupBits);
    ASSERT_EQ(rx.d.pi(), 0xD312);
    ASSERT_EQ(std::string(rx.d.station().ptyn, 8), "OLDNAME ");
    rx.feed(r, 40 * kGroupBits);
    EXPECT_EQ(rx.d.pi(), 0xD312) << "the new PI came once only";
    EXPECT_EQ(std::string(rx.d.station().ptyn, 8), "OLDNAME ");
    for (const rds_test::TextReport& rep : rx.sink.ps) {
        EXPECT_EQ(std::string("RADIO 7").rfind(rep.text, 0), 0u) << rep.text;
    }
}

// A single reception whose blocks all look trusted still does not show
// characters: a clean block can hide three wrong bits.
TEST(RdsGroupDecoder, CharactersWaitForTheirRepeatEvenWhenTrusted) {
    Period p = simpleStation(0xD312, 10, "RADIO 7 ", 12);
    p.schedule = {"0A", "10A"};
    p.station.ptyn = "ROCKPOP ";
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    std::vector<std::size_t> ptynGroups;
    for (std::size_t g = 0; g < e.groups.size(); ++g) {
        if (e.groups[g].code == rdsTypeCode(10, 0) && (e.groups[g].words[1] & 1) == 0) {
            ptynGroups.push_back(g);
        }
    }
    ASSERT_GE(ptynGroups.size(), 2u);
    const Received r = rds_test::receive(e);
    Listener rx;
    rx.feed(r, 0, (ptynGroups[0] + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().ptynMask & 1, 0u);
    rx.feed(r, (ptynGroups[0] + 1) * kGroupBits, (ptynGroups[1] + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().ptynMask & 1, 1u);
    EXPECT_EQ(std::string(rx.d.station().ptyn, 4), "ROCK");
}

}  // namespace
}  // namespace sdrdsp_fm
