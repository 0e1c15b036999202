// Caps per receiver, receiver keys and the max-rates files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/access/RateLimits.h"
#include "server/state/StateDirFixture.h"

namespace sarv {
namespace {

using vs_test::readText;
using vs_test::writeText;

class MaxRatesFileTest : public vs_test::StateDirTest {
protected:
    MaxRatesFileTest() : StateDirTest("max-rates.json") {}
};
using MaxRatesFile = MaxRatesFileTest;

// The space is kept even for an empty model, giving a key that keyMatchesSerial refuses because
// nothing precedes the space.
TEST(ReceiverKey, ModelSpaceSerial) {
    EXPECT_EQ(receiverKey("RSPdx", "ab12"), "RSPdx ab12");
    EXPECT_EQ(receiverKey("", "ab12"), " ab12");
}

// A key matches if it ends in a space and the serial, letter case aside, with at least one
// character before that space. Models may contain spaces, so "RTL SDR 0001" matches 0001. Nothing
// is trimmed: the trailing space in "RSPdx ab12 " prevents a match, and "a " matches the empty
// serial.
TEST(KeyMatchesSerial, Table) {
    struct Case {
        const char* key;
        const char* serial;
        bool matches;
    };
    const Case cases[] = {
        {"RSPdx ab12", "AB12", true},  {"RSPdx AB12", "ab12", true},
        {"AB12", "AB12", false},       {" AB12", "AB12", false},
        {"RSPdx xab12", "AB12", false}, {"x  AB12", "AB12", true},
        {"RTL SDR 0001", "0001", true}, {"RSPdx ab12 ", "AB12", false},
        {"a ", "", true},              {"é AB12", "ab12", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyMatchesSerial(c.key, c.serial), c.matches) << c.key << " / " << c.serial;
    }
}

// Command-line caps come first and are the ones reported as fixed. Then comes the saved key of
// this model and serial, then a saved key of another model if it alone names the serial, and last
// the default.
TEST(RateLimitsCapFor, OrderOfSources) {
    RateLimits limits;
    limits.defaultCap = 2e6;
    limits.bySerial["S1"] = 1e6;
    // An entry of 0 differs from no entry: S0 gets 0, no cap, although 5e6 is saved for it and the
    // default is 2e6.
    limits.bySerial["S0"] = 0;  // a command-line 0 lifts the default
    limits.byModelSerial["RSP1A S2"] = 3e6;
    limits.saved["RSP1A s1"] = 5e6;
    limits.saved["RSP1A s2"] = 5e6;
    limits.saved["RSP1A s0"] = 5e6;
    limits.saved["RSPdx s3"] = 6e6;
    limits.saved["rspdx S4"] = 7e6;  // only key naming S4, other case
    limits.saved["RSP1 S5"] = 8e6;   // two models claim S5
    limits.saved["RSP2 S5"] = 9e6;
    limits.saved["S6"] = 4e6;        // a bare serial never counts

    struct Case {
        const char* model;
        const char* serial;
        double cap;
        bool fixed;
    };
    // For RSP1A S5 there is no exact key, and RSP1 and RSP2 offer 8e6 and 9e6; neither is
    // preferred, so the default 2e6 applies.
    const Case cases[] = {
        {"RSP1A", "s1", 1e6, true},   // serial on the command line, any case
        {"rsp1a", "S2", 3e6, true},   // model and serial on the command line
        {"RSP1A", "s0", 0, true},
        {"RSPdx", "s3", 6e6, false},  // saved exact key
        {"RSPdx", "S4", 7e6, false},  // the only saved key naming the serial
        {"RSP1A", "S5", 2e6, false},  // ambiguous: default
        {"RSP1A", "S6", 2e6, false},
        {"RSP1A", "S7", 2e6, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(limits.capFor(c.model, c.serial), c.cap) << c.model << " " << c.serial;
        EXPECT_EQ(limits.isFixed(c.model, c.serial), c.fixed) << c.model << " " << c.serial;
    }
}

// With nothing saved, the command line still goes before the default. A new RateLimits has a
// default of 0, which means no cap.
TEST(RateLimitsCapFor, EmptySavedMapGivesTheDefault) {
    RateLimits limits;
    limits.defaultCap = 2.5e6;
    limits.bySerial["X"] = 1e6;
    EXPECT_EQ(limits.capFor("RSP1A", "x"), 1e6);
    EXPECT_EQ(limits.capFor("RSP1A", "y"), 2.5e6);
    EXPECT_EQ(RateLimits{}.capFor("RSP1A", "y"), 0);
}

// Every key ending in the serial goes, whatever its model or case, so "rsp1a 1234" and "RSP2 1234"
// give way to one key in the given spelling. The bare "1234" names no receiver and stays. The rate
// is rounded to whole hertz: 2048000.5 becomes 2048001.
TEST(WithSavedCap, ReplacesEveryKeyOfTheReceiver) {
    const std::map<std::string, double> saved{
        {"rsp1a 1234", 1e6}, {"RSP2 1234", 2e6}, {"1234", 3e6}, {"RSP1A 5678", 4e6}};
    EXPECT_EQ(withSavedCap(saved, "RSP1A", "1234", 2048000.5),
              (std::map<std::string, double>{
                  {"RSP1A 1234", 2048001}, {"1234", 3e6}, {"RSP1A 5678", 4e6}}));
    // 0, or a rate that rounds to 0, removes the receiver's saved cap.
    for (double hz : {0.0, 0.4}) {
        EXPECT_EQ(withSavedCap(saved, "RSP1A", "1234", hz),
                  (std::map<std::string, double>{{"1234", 3e6}, {"RSP1A 5678", 4e6}}));
    }
}

// "h" (0.4) rounds to 0, which as a saved cap would mean "no cap" and lift
// the default cap: it is skipped like 0 itself.
TEST_F(MaxRatesFile, ReadsCapsAndSkipsBadMembers) {
    // Rates are rounded, 2000000.4 to 2000000 and 62500.5 to 62501. The upper bound 100000000 is
    // itself accepted and one more is skipped. Unlike until in bans.json, true is not taken as a
    // number here.
    writeText(path, R"( {"RSP1A a": 2000000.4, "b": 0, "c": -5, "d": 100000001, "e": true,
                        "f": "2000000", "g": 100000000, "h": 0.4, "i": 62500.5, "j": null} )");
    std::map<std::string, double> saved{{"stale", 1}};
    std::string err = "untouched";
    ASSERT_EQ(readMaxRatesFile(path, saved, &err), StateFileLoad::Loaded);
    EXPECT_EQ(err, "untouched");
    const std::map<std::string, double> expected{
        {"RSP1A a", 2000000}, {"g", 1e8}, {"i", 62501}};
    EXPECT_EQ(saved, expected);
}

// The stale cap must go even though there is nothing to read, or caps from an earlier load would
// stay in force.
TEST_F(MaxRatesFile, MissingFileIsEmpty) {
    std::map<std::string, double> saved{{"stale", 1}};
    std::string err;
    EXPECT_EQ(readMaxRatesFile(dir.path() + "/none.json", saved, &err), StateFileLoad::Missing);
    EXPECT_TRUE(saved.empty());
}

// One complete object must make up the whole text: an array, a bare string, an unclosed object and
// an extra brace all fail, and each failure clears the map.
TEST_F(MaxRatesFile, RefusesTextsThatAreNoObject) {
    for (const char* text : {"[]", "{} x", "", "{\"a\":1", "\"a\"", "{\"a\":1}}"}) {
        writeText(path, text);
        std::map<std::string, double> saved{{"stale", 1}};
        std::string err;
        EXPECT_EQ(readMaxRatesFile(path, saved, &err), StateFileLoad::Malformed) << text;
        EXPECT_EQ(err, path + ": not a JSON object of rates");
        EXPECT_TRUE(saved.empty());
    }
}

// The path exists but cannot be read as a file, which is reported apart from Missing so that a
// caller can tell a fault from a first start.
TEST_F(MaxRatesFile, DirectoryInPlaceOfFileIsRefused) {
    std::map<std::string, double> saved{{"stale", 1}};
    std::string err;
    EXPECT_EQ(readMaxRatesFile(dir.path(), saved, &err), StateFileLoad::Unreadable);
    EXPECT_TRUE(saved.empty());
}

TEST_F(MaxRatesFile, WriterTextsAndRoundTrip) {
    std::string err;
    ASSERT_TRUE(writeMaxRatesFile(path, {}, &err)) << err;
    EXPECT_EQ(readText(path), "{}\n");

    // Keys are written in the map's byte order, so "RSP1A a" precedes "RSPdx b" because '1' sorts
    // before 'd'. Quotes in a model name are escaped, and rates are plain integers, 10000000
    // rather than 1e+07.
    const std::map<std::string, double> saved{
        {"RSPdx b", 2048000}, {"RSP1A a", 10000000}, {"Airspy \"q\"", 62500}};
    ASSERT_TRUE(writeMaxRatesFile(path, saved, &err)) << err;
    EXPECT_EQ(readText(path),
              "{\n  \"Airspy \\\"q\\\"\": 62500,\n  \"RSP1A a\": 10000000,\n"
              "  \"RSPdx b\": 2048000\n}\n");
    std::map<std::string, double> back;
    ASSERT_EQ(readMaxRatesFile(path, back, &err), StateFileLoad::Loaded);
    EXPECT_EQ(back, saved);
}

}  // namespace
}  // namespace sarv
