// Bans: the test, the insertion rule, bans.json, and block/unblock changes
// that are either saved or not made.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "server/access/BanList.h"
#include "server/state/StateDirFixture.h"

namespace sarv {
namespace {

using vs_test::readText;
using vs_test::writeText;

// The aliases below let one fixture serve three suites, each reported under its own name, with
// path naming bans.json in a new directory per test.
class BansFileTest : public vs_test::StateDirTest {
protected:
    BansFileTest() : StateDirTest("bans.json") {}
};
using BansFile = BansFileTest;
using BlockAddress = BansFileTest;
using UnblockAddress = BansFileTest;

BanList fullList() {
    BanList bans;
    for (std::size_t i = 0; i < kMaxBans; ++i) {
        bans["10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1"] = 0;
    }
    return bans;
}

// An entry blocks while until is 0 or greater than now. Expired entries are merely ignored here;
// blockAddress is what removes them.
TEST(BanListIsBlocked, UntilRules) {
    const double now = 1'700'000'000'000.0;
    const BanList bans{{"10.0.0.1", 0}, {"10.0.0.2", now}, {"10.0.0.3", now + 1},
                       {"10.0.0.4", now - 1}};
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},   // until unblocked
        {"10.0.0.2", false},  // until equal to now has expired
        {"10.0.0.3", true},
        {"10.0.0.4", false},
        {"10.0.0.5", false},
        {"", false},
    };
    for (const auto& [address, blocked] : cases) {
        EXPECT_EQ(isBlocked(bans, address, now), blocked) << address;
    }
    EXPECT_EQ(bans.size(), 4u);  // the test never prunes
}

TEST(BanListIsBlocked, ClockIsWholeMilliseconds) {
    const double a = epochMillisNow();
    EXPECT_EQ(a, std::floor(a));
    // The bound tells milliseconds from seconds, which would be near 1.7e9.
    EXPECT_GT(a, 1.6e12);
}

// Loopback and empty addresses are refused and leave the list empty. The incomplete text 127 is
// taken, so callers must not count on addBan to check address syntax.
TEST(BanListAddBan, RefusalsAndReplacement) {
    const std::pair<const char*, bool> cases[] = {
        {"::1", false},       {"127.0.0.1", false}, {"127.200.1.1", false},
        {"", false},          {"::", true},         {"128.0.0.1", true},
        {"fe80::1", true},    {"127", true},
    };
    for (const auto& [address, accepted] : cases) {
        BanList bans;
        EXPECT_EQ(addBan(bans, address, 5), accepted) << address;
        EXPECT_EQ(bans.size(), accepted ? 1u : 0u) << address;
    }
    BanList bans;
    ASSERT_TRUE(addBan(bans, "10.0.0.1", 5));
    // The later call wins even though 0 is the smaller number: a timed ban becomes a lasting one.
    ASSERT_TRUE(addBan(bans, "10.0.0.1", 0));
    EXPECT_EQ(bans.at("10.0.0.1"), 0);
}

// Replacing the until of a listed address does not grow the map, so the limit applies to new
// addresses alone.
TEST(BanListAddBan, FullListTakesOnlyKnownAddresses) {
    BanList bans = fullList();
    EXPECT_FALSE(addBan(bans, "192.168.1.1", 0));
    EXPECT_EQ(bans.size(), kMaxBans);
    EXPECT_TRUE(addBan(bans, "10.0.0.1", 42));
    EXPECT_EQ(bans.at("10.0.0.1"), 42);
}

TEST_F(BansFile, ReadsElementsAndSkipsBadOnes) {
    writeText(path, R"({"bans":[
        {"ip":"10.0.0.1","until":0},
        {"ip":"10.0.0.2"},
        {"ip":"10.0.0.3","until":-5},
        {"ip":"10.0.0.4","until":"0"},
        {"ip":"10.0.0.5","until":true},
        {"ip":"[fe80::1]","until":7},
        {"ip":"  192.168.1.9  ","until":1700000000000},
        {"ip":"not an address","until":0},
        {"ip":"127.0.0.1","until":0},
        {"ip":"::ffff:127.0.0.2","until":0},
        {"ip":"::1","until":0},
        {"ip":"::ffff:10.0.0.1","until":99},
        {"ip":42,"until":0},
        "10.0.0.9",
        {"until":0}
      ], "other": 1})");
    // The stale entry shows that the reader replaces the list instead of adding to it; the preset
    // err shows that success leaves the message alone.
    BanList bans{{"stale", 1}};
    std::string err = "untouched";
    ASSERT_EQ(readBansFile(bans, path, &err), StateFileLoad::Loaded);
    EXPECT_EQ(err, "untouched");
    const BanList expected{{"10.0.0.1", 99}, {"10.0.0.5", 1}, {"fe80::1", 7},
                           {"192.168.1.9", 1700000000000}};
    EXPECT_EQ(bans, expected);
}

// A missing file has its own result, distinct from a loaded empty list, yet both leave the caller
// with no bans.
TEST_F(BansFile, MissingFileAndEmptyList) {
    BanList bans{{"stale", 1}};
    std::string err;
    EXPECT_EQ(readBansFile(bans, dir.path() + "/none", &err), StateFileLoad::Missing);
    EXPECT_TRUE(bans.empty());
    writeText(dir.path() + "/b", "{\"bans\":[]}");
    bans["stale"] = 1;
    EXPECT_EQ(readBansFile(bans, dir.path() + "/b", &err), StateFileLoad::Loaded);
    EXPECT_TRUE(bans.empty());
}

// The whole text must be one object with a bans array. Text after the object is refused, and an
// empty file counts as malformed, not as missing. The old entries are cleared here too.
TEST_F(BansFile, RefusesTextsWithoutABansArray) {
    for (const char* text : {"{}", "{\"bans\":{}}", "{\"bans\":null}", "[]", "{\"bans\":[]} x",
                             "{\"bans\":[}", ""}) {
        writeText(path, text);
        BanList bans{{"stale", 1}};
        std::string err;
        EXPECT_EQ(readBansFile(bans, path, &err), StateFileLoad::Malformed) << text;
        EXPECT_EQ(err, path + ": not a JSON object of blocked addresses");
        EXPECT_TRUE(bans.empty());
    }
}

TEST_F(BansFile, ReaderStopsAddingNewAddressesAtTheLimit) {
    std::string err;
    BanList bans = fullList();
    ASSERT_TRUE(writeBansFile(bans, path, &err));
    std::string text = readText(path);
    // Append one more address and a new until for a listed one.
    text.insert(text.rfind("\n]}"), ",\n  {\"ip\":\"192.168.1.1\",\"until\":0}"
                                    ",\n  {\"ip\":\"10.0.0.1\",\"until\":5}");
    writeText(path, text);
    ASSERT_EQ(readBansFile(bans, path, &err), StateFileLoad::Loaded);
    EXPECT_EQ(bans.size(), kMaxBans);
    EXPECT_EQ(bans.count("192.168.1.1"), 0u);
    EXPECT_EQ(bans.at("10.0.0.1"), 5);
}

// Entries come out in text order of the address whatever the order of insertion, and until is
// written with all its digits, so equal lists give equal files.
TEST_F(BansFile, WriterTextsAndRoundTrip) {
    std::string err;
    ASSERT_TRUE(writeBansFile({}, path, &err)) << err;
    EXPECT_EQ(readText(path), "{\"bans\":[]}\n");

    const BanList bans{{"192.168.1.9", 1734000000123}, {"10.0.0.1", 0}, {"fe80::1", 5}};
    ASSERT_TRUE(writeBansFile(bans, path, &err)) << err;
    EXPECT_EQ(readText(path),
              "{\"bans\":[\n"
              "  {\"ip\":\"10.0.0.1\",\"until\":0},\n"
              "  {\"ip\":\"192.168.1.9\",\"until\":1734000000123},\n"
              "  {\"ip\":\"fe80::1\",\"until\":5}\n"
              "]}\n");
    BanList back;
    ASSERT_EQ(readBansFile(back, path, &err), StateFileLoad::Loaded);
    EXPECT_EQ(back, bans);
}

// At now = 1000 the ban until 500 is dropped, those until 0 and 2000 stay, and the new one ends at
// 1000 + 60000 = 61000. Reading the file back shows that the pruned list was saved, not just the
// new entry.
TEST_F(BlockAddress, AddsPrunesAndSaves) {
    const double now = 1000;
    BanList bans{{"10.0.0.1", 500}, {"10.0.0.2", 0}, {"10.0.0.3", 2000}};
    std::string err;
    ASSERT_TRUE(blockAddress(bans, "10.0.0.5", now + 60000, now, path, &err)) << err;
    const BanList expected{{"10.0.0.2", 0}, {"10.0.0.3", 2000}, {"10.0.0.5", 61000}};
    EXPECT_EQ(bans, expected);
    BanList onDisk;
    ASSERT_EQ(readBansFile(onDisk, path, &err), StateFileLoad::Loaded);
    EXPECT_EQ(onDisk, expected);
}

TEST_F(BlockAddress, PruningMakesRoomInAFullList) {
    BanList bans = fullList();
    bans["10.0.0.1"] = 10;  // expired at now = 20
    std::string err;
    EXPECT_TRUE(blockAddress(bans, "192.168.1.1", 0, 20, "", &err)) << err;
    EXPECT_EQ(bans.size(), kMaxBans);
    EXPECT_EQ(bans.count("10.0.0.1"), 0u);
}

TEST_F(BlockAddress, RefusalsChangeNothing) {
    struct Case {
        const char* address;
        const char* error;
    };
    const Case cases[] = {
        {"127.0.0.1", "a loopback address (this device) cannot be blocked"},
        {"::1", "a loopback address (this device) cannot be blocked"},
        {"192.168.1.1", "too many blocked addresses"},
    };
    // The list is full in each case, so the loopback message also shows that loopback is tested
    // before the limit.
    for (const Case& c : cases) {
        BanList bans = fullList();
        const BanList before = bans;
        std::string err;
        EXPECT_FALSE(blockAddress(bans, c.address, 0, 0, "", &err)) << c.address;
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(bans, before);
    }
}

// A ban that cannot be saved is not put in force; the file stays as it was.
TEST_F(BlockAddress, UnsavedChangesAreRolledBack) {
    // The ban until 5 has expired at now = 100, so a successful block would prune it. Finding it
    // still there proves that the pruning is undone along with the new ban.
    const BanList original{{"10.0.0.1", 0}, {"10.0.0.9", 5}};
    std::string err;
    ASSERT_TRUE(writeBansFile(original, path, &err));
    // A directory under the temporary name makes creating the file fail, leaving bans.json itself
    // readable for the last check.
    ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0755), 0);  // the write will fail

    BanList bans = original;
    EXPECT_FALSE(blockAddress(bans, "10.0.0.2", 0, 100, path, &err));
    EXPECT_EQ(err, "cannot write " + path + ".tmp: File exists");
    EXPECT_EQ(bans, original);  // neither the new ban nor the pruning took effect
    EXPECT_FALSE(isBlocked(bans, "10.0.0.2", 100));

    // Cleared so that the next message must come from unblockAddress.
    err.clear();
    EXPECT_FALSE(unblockAddress(bans, "10.0.0.1", path, &err));
    EXPECT_EQ(err, "cannot write " + path + ".tmp: File exists");
    EXPECT_TRUE(isBlocked(bans, "10.0.0.1", 100));

    // Neither failed change may have touched the file, so it still holds both entries, the expired
    // one included.
    BanList onDisk;
    ASSERT_EQ(readBansFile(onDisk, path, &err), StateFileLoad::Loaded);
    EXPECT_EQ(onDisk, original);
}

// Unblocking an address that is not listed is an error that names it, not a silent success. A
// successful call rewrites the file with the remaining entries.
TEST_F(UnblockAddress, RemovesAndSaves) {
    BanList bans{{"10.0.0.1", 0}, {"10.0.0.2", 0}};
    std::string err;
    EXPECT_FALSE(unblockAddress(bans, "10.0.0.3", path, &err));
    EXPECT_EQ(err, "10.0.0.3 is not blocked");
    ASSERT_TRUE(unblockAddress(bans, "10.0.0.1", path, &err)) << err;
    EXPECT_EQ(bans, (BanList{{"10.0.0.2", 0}}));
    EXPECT_EQ(readText(path), "{\"bans\":[\n  {\"ip\":\"10.0.0.2\",\"until\":0}\n]}\n");
    // Without a state directory the change is made in memory only.
    ASSERT_TRUE(unblockAddress(bans, "10.0.0.2", "", &err));
    EXPECT_TRUE(bans.empty());
}

}  // namespace
}  // namespace sarv
