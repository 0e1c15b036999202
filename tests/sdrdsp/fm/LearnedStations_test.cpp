#include "sdrdsp/fm/LearnedStations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr double k985 = 98500000.0;
constexpr std::int64_t kT0 = 1700000000;

TEST(LearnedStations, PlaceholderAfterTwentySecondsOfPiOnly) {
    LearnedStations s;
    // Observations every second; the first 4 s and up to 19 s add nothing.
    for (int t = 0; t < 20; ++t) {
        EXPECT_FALSE(s.observe(0x1234, "", kT0 + t, false, 98501000.0)) << t;
    }
    EXPECT_EQ(s.stations().size(), 0u);
    EXPECT_EQ(s.trackingCount(), 1u);
    const std::uint32_t before = s.changes;
    EXPECT_TRUE(s.observe(0x1234, "", kT0 + 20, false, 98501000.0));
    EXPECT_EQ(s.changes, before + 1);
    const LearnedStation* l = s.find(k985);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->name, "PI: 1234 98.5MHz");
    EXPECT_EQ(l->level, 0);
    EXPECT_EQ(l->pi, 0x1234);
    EXPECT_EQ(l->frequencyHz, 98501000);
    EXPECT_EQ(l->lastSeen, kT0 + 20);
    // The same PI only refreshes the time, and does not count as a change.
    EXPECT_FALSE(s.observe(0x1234, "", kT0 + 21, false, k985));
    EXPECT_EQ(s.find(k985)->lastSeen, kT0 + 21);
    EXPECT_EQ(s.changes, before + 1);
}

TEST(LearnedStations, RefusedObservations) {
    LearnedStations s;
    for (int t = 0; t < 40; ++t) {
        EXPECT_FALSE(s.observe(0, "RADIO", kT0 + t, false, k985));
        EXPECT_FALSE(s.observe(0x1234, "RADIO", kT0 + t, false, 0.0));
        EXPECT_FALSE(s.observe(0x1234, "RADIO", kT0 + t, false, -1.0));
        EXPECT_FALSE(s.observe(0x1234, "RADIO", kT0 + t, false, 1e300));
    }
    EXPECT_EQ(s.stations().size(), 0u);
    EXPECT_EQ(s.trackingCount(), 0u);
}

// Found as a fault: a PI beyond 16 bits was learned like any other.
TEST(LearnedStations, PiBeyondSixteenBitsIsRefused) {
    LearnedStations s;
    for (int t = 0; t < 40; ++t) {
        EXPECT_FALSE(s.observe(0x10000, "RADIO", kT0 + t, false, k985));
        EXPECT_FALSE(s.observe(-1, "RADIO", kT0 + t, false, 99e6));
    }
    EXPECT_EQ(s.stations().size(), 0u);
    EXPECT_EQ(s.trackingCount(), 0u);
    for (int t = 0; t <= 20; ++t) s.observe(0xFFFF, "", kT0 + t, false, k985);
    ASSERT_NE(s.find(k985), nullptr);
    EXPECT_EQ(s.find(k985)->name, "PI: FFFF 98.5MHz");
}

TEST(LearnedStations, StableServiceNameBecomesLevelTwo) {
    LearnedStations s;
    std::vector<int> changedAt;
    for (int t = 0; t <= 40; ++t) {
        if (s.observe(0x5678, "  RADIO1 ", kT0 + t, false, k985)) {
            changedAt.push_back(t);
        }
    }
    // Ten counted observations from 5 s: the vote holds from 14 s and is
    // promoted once it stayed the same for more than 14 s; the placeholder
    // came at 20 s.
    EXPECT_EQ(changedAt, (std::vector<int>{20, 29}));
    const LearnedStation* l = s.find(k985);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->name, "RADIO1");
    EXPECT_EQ(l->level, 2);
    EXPECT_EQ(s.trackingCount(), 0u);
    // A level-2 entry of the same PI is only refreshed from then on.
    EXPECT_FALSE(s.observe(0x5678, "OTHER", kT0 + 50, false, k985));
    EXPECT_EQ(s.find(k985)->name, "RADIO1");
    EXPECT_EQ(s.trackingCount(), 0u);
}

TEST(LearnedStations, UnsteadyNameGetsNoVote) {
    LearnedStations s;
    const char* texts[] = {"RADIO ON", "DIO ONE ", "ONE FM  "};
    for (int t = 0; t <= 60; ++t) {
        s.observe(0x5678, texts[t % 3], kT0 + t, false, k985);
    }
    ASSERT_NE(s.find(k985), nullptr);
    EXPECT_EQ(s.find(k985)->level, 0);
}

TEST(LearnedStations, AnotherPiRemovesTheEntryUnlessPinned) {
    LearnedStations s;
    for (int t = 0; t <= 20; ++t) {
        s.observe(0x1111, "", kT0 + t, false, k985);
    }
    ASSERT_NE(s.find(k985), nullptr);
    EXPECT_TRUE(s.observe(0x2222, "", kT0 + 21, false, k985));
    EXPECT_EQ(s.find(k985), nullptr);

    ASSERT_EQ(s.parse("vantrel-learned 1\n98500000\t4369\t3\t1700000000\t1\tPINNED\n", kT0), 1);
    EXPECT_FALSE(s.observe(0x2222, "", kT0 + 30, false, k985));
    ASSERT_NE(s.find(k985), nullptr);
    EXPECT_EQ(s.find(k985)->name, "PINNED");
}

TEST(LearnedStations, SamePiKeepsWhatWasLearnedWhenTrackingRestarts) {
    // A level-1 entry read back from the text form, then the station is heard
    // again: its name stays (tracking starts afresh beside it).
    LearnedStations s;
    ASSERT_EQ(s.parse("vantrel-learned 1\n98500000\t4660\t1\t1700000000\t0\tBEST HITS\n", kT0), 1);
    EXPECT_FALSE(s.observe(0x1234, "", kT0 + 1, false, k985));
    ASSERT_NE(s.find(k985), nullptr);
    EXPECT_EQ(s.find(k985)->name, "BEST HITS");
}

TEST(LearnedStations, RbdsCallLettersGiveLevelOne) {
    LearnedStations s;
    // 0x54A8 is the first of the W calls in the RBDS scheme.
    for (int t = 0; t <= 20; ++t) {
        s.observe(0x54A8, "", kT0 + t, true, k985);
    }
    const LearnedStation* l = s.find(k985);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->level, 1);
    EXPECT_EQ(l->name, "WAAA");
}

// Feeds each text every 10 s over eight minutes: each is seen 49 times in
// four two-minute periods.
PsCandidates rotate(const std::vector<std::string>& texts) {
    PsCandidates c;
    for (int t = 0; t <= 480; t += 10) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
            notePs(c, texts[k], kT0 + t + static_cast<int>(k));
        }
    }
    return c;
}

TEST(LearnedStations, ComposedNames) {
    struct Case {
        std::vector<std::string> texts;
        const char* name;
    };
    const Case cases[] = {
        {{"RADIO", "ONE", "BEST", "HITS", "NEWS"}, ""},
        {{"RADIO", "ONE", "BEST", "HITS"}, "RADIO ONE BEST"},
        {{"HITS", "RADIO"}, "HITS RADIO"},
        {{"123456789"}, ""},  // nine bytes never becomes a candidate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(composePsName(rotate(c.texts)), c.name) << c.texts.size();
    }
    // A spelling one byte away that is seen more often wins.
    PsCandidates c = rotate({"RADIO"});
    PsCandidates d = rotate({"RADIQ"});
    c["RADIQ"] = d["RADIQ"];
    c["RADIQ"].count -= 1;
    EXPECT_EQ(composePsName(c), "RADIO");
    // Too young: seen for less than six minutes.
    PsCandidates young;
    for (int t = 0; t < 350; t += 10) {
        notePs(young, "RADIO", kT0 + t);
    }
    EXPECT_EQ(composePsName(young), "");
}

TEST(LearnedStations, CandidatesAreBoundedAtSixtyFour) {
    PsCandidates c;
    for (int k = 0; k < 100; ++k) {
        notePs(c, "T" + std::to_string(k), kT0 + k);
    }
    EXPECT_EQ(c.size(), 64u);
    EXPECT_EQ(c.count("T0"), 0u);
    EXPECT_EQ(c.count("T99"), 1u);
}

TEST(LearnedStations, ExpiryAtThirtyDays) {
    LearnedStations s;
    const std::int64_t now = kT0 + 10000000;
    const std::string text = "vantrel-learned 1\n"
                             "90000000\t1\t3\t" + std::to_string(now - 2592000) + "\t0\tEDGE\n"
                             "91000000\t2\t3\t" + std::to_string(now - 2592001) + "\t0\tOLD\n"
                             "92000000\t3\t3\t" + std::to_string(now - 2592001) + "\t1\tPINNED\n";
    EXPECT_EQ(s.parse(text, now), 3);
    EXPECT_NE(s.find(90e6), nullptr);
    EXPECT_EQ(s.find(91e6), nullptr);
    EXPECT_NE(s.find(92e6), nullptr);
    const std::uint32_t before = s.changes;
    EXPECT_TRUE(s.expire(now + 1));
    EXPECT_EQ(s.changes, before + 1);
    EXPECT_FALSE(s.expire(now + 1));
    EXPECT_EQ(s.changes, before + 1);
}

// Found as a fault: an entry last heard in the future (a file written while
// the clock was ahead, or a clock set back) never expired. More than a day
// ahead it is taken as heard now, and goes 30 days later; less stays.
TEST(LearnedStations, LastHeardInTheFutureExpiresFromNow) {
    LearnedStations near;
    EXPECT_EQ(near.parse("vantrel-learned 1\n90000000\t1\t3\t" + std::to_string(kT0 + 86400) + "\t0\tNEAR\n", kT0),
              1);
    EXPECT_EQ(near.find(90e6)->lastSeen, kT0 + 86400);

    LearnedStations s;
    const std::int64_t ahead = kT0 + 10 * 365 * 86400;
    EXPECT_EQ(s.parse("vantrel-learned 1\n90000000\t1\t3\t" + std::to_string(ahead) + "\t0\tAHEAD\n", kT0), 1);
    ASSERT_NE(s.find(90e6), nullptr);
    EXPECT_EQ(s.find(90e6)->lastSeen, kT0);
    EXPECT_FALSE(s.expire(kT0 + 2592000));
    EXPECT_TRUE(s.expire(kT0 + 2592001));
    EXPECT_EQ(s.find(90e6), nullptr);

    // The clock set back under an entry learnt from the air.
    LearnedStations air;
    for (int t = 0; t <= 20; ++t) air.observe(0x1234, "", ahead + t, false, k985);
    ASSERT_NE(air.find(k985), nullptr);
    const std::uint32_t before = air.changes;
    EXPECT_TRUE(air.expire(kT0));
    EXPECT_EQ(air.changes, before + 1);
    EXPECT_EQ(air.find(k985)->lastSeen, kT0);
    EXPECT_TRUE(air.expire(kT0 + 2592001));
    EXPECT_EQ(air.find(k985), nullptr);
}

TEST(LearnedStations, TextFormReadsAndWritesBack) {
    LearnedStations s;
    EXPECT_EQ(s.parse("vantrel-learned 1\r\n98460000\t4660\t7\t1700000000\t0\tHIT\tRADIO \n", kT0), 1);
    const LearnedStation* l = s.find(98.5e6);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->frequencyHz, 98460000);
    EXPECT_EQ(l->level, 3);
    EXPECT_EQ(l->pi, 4660);
    EXPECT_EQ(l->name, "HIT RADIO");  // further tabs belong to the name, as spaces
    EXPECT_EQ(s.serialize(), "vantrel-learned 1\n98460000\t4660\t3\t1700000000\t0\tHIT RADIO\n");

    LearnedStations again;
    EXPECT_EQ(again.parse(s.serialize(), kT0), 1);
    EXPECT_EQ(again.serialize(), s.serialize());
}

TEST(LearnedStations, TextFormLines) {
    struct Case {
        const char* text;
        int accepted;
        const char* written;  // what serialize gives afterwards
    };
    const Case cases[] = {
        {"", -1, "vantrel-learned 1\n"},
        {"vantrel-learned 2\n90000000\t1\t1\t1700000000\t0\tX\n", -1, "vantrel-learned 1\n"},
        {"vantrel-learned 1", 0, "vantrel-learned 1\n"},
        {"vantrel-learned 1 extra\n", 0, "vantrel-learned 1\n"},
        // Blank and control-only names, missing fields, no frequency.
        {"vantrel-learned 1\n90000000\t1\t1\t1700000000\t0\t   \x01\x7f\n"
         "90000000\t1\t1\t1700000000\tA\n"
         "0\t1\t1\t1700000000\t0\tZERO\n"
         "-5\t1\t1\t1700000000\t0\tNEG\n",
         0, "vantrel-learned 1\n"},
        // Higher level wins; at equal levels the later time; at equal both the first.
        {"vantrel-learned 1\n90000000\t1\t1\t1700000005\t0\tA\n90000000\t2\t2\t1700000000\t0\tB\n"
         "90000000\t3\t2\t1700000001\t0\tC\n90000000\t4\t2\t1700000001\t0\tD\n",
         4, "vantrel-learned 1\n90000000\t3\t2\t1700000001\t0\tC\n"},
        // Numbers: white space and signs, trailing rubbish, saturation (a
        // time that saturates lies in the future: it is taken as now).
        {"vantrel-learned 1\n  +90000000x\t 4660y\t-4\t99999999999999999999999\t7\tSAT\n", 1,
         "vantrel-learned 1\n90000000\t4660\t0\t1700000000\t1\tSAT\n"},
        // Found as a fault: any PI was taken. A PI is 16 bits and never 0.
        {"vantrel-learned 1\n90000000\t0\t3\t1700000000\t1\tZERO\n91000000\t-1\t3\t1700000000\t1\tMINUS\n"
         "92000000\t65536\t3\t1700000000\t1\tWIDE\n93000000\t99999999999999999999\t3\t1700000000\t1\tSAT\n"
         "94000000\t65535\t3\t1700000000\t1\tTOP\n",
         1, "vantrel-learned 1\n94000000\t65535\t3\t1700000000\t1\tTOP\n"},
        // A frequency no key can hold.
        {"vantrel-learned 1\n99999999999999999999\t1\t1\t1700000000\t0\tHUGE\n"
         "20000000000\t1\t1\t1700000000\t0\tHUGE\n",
         0, "vantrel-learned 1\n"},
        // Bytes that are no UTF-8 are repaired.
        {"vantrel-learned 1\n90000000\t1\t3\t1700000000\t0\tA\xff" "B\n", 1,
         "vantrel-learned 1\n90000000\t1\t3\t1700000000\t0\tA?B\n"},
    };
    for (const Case& c : cases) {
        LearnedStations s;
        EXPECT_EQ(s.parse(c.text, kT0), c.accepted) << c.text;
        EXPECT_EQ(s.serialize(), c.written) << c.text;
    }
}

TEST(LearnedStations, AcceptedLinesAreCapped) {
    std::string text = "vantrel-learned 1\n";
    for (int k = 0; k < 5000; ++k) {
        text += std::to_string(1000000 + k * 1000) + "\t1\t3\t1700000000\t1\tS\n";
    }
    LearnedStations s;
    EXPECT_EQ(s.parse(text, kT0), 4096);
    EXPECT_EQ(s.stations().size(), 4096u);
}

TEST(LearnedStations, NameCleaning) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {" \t\r\nA B\n", 96, "A B"},
        {"A\x01" "B", 96, "A B"},
        {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},  // never cut inside a character
        {"\xc3\xa9", 1, ""},
        {"AB   CD", 4, "AB"},  // trimmed again after the cut
        {"\xe2\x82", 8, "??"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanStationName(c.in, c.max), c.out) << c.in;
    }
    EXPECT_EQ(trimSpace(" \t\r\n"), "");
}

TEST(LearnedStations, Keys) {
    EXPECT_EQ(stationKey(98460000.0), 98500000);
    EXPECT_EQ(stationKey(98450000.0), 98500000);  // half away from zero
    EXPECT_EQ(stationKey(86999999.0), 87000000);  // outside the band: whole kHz only
    EXPECT_EQ(stationKey(108600400.0), 108600000);
    EXPECT_EQ(stationKey(14070500.0), 14071000);
}

}  // namespace
}  // namespace sdrdsp_fm
