// The Hub's state files: what it makes of files it cannot read, and the
// changes it stores while the server runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/state/HostileFiles.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;
using vs_test::writeText;

// One change per state file, as the admin page's actions store them.
struct FileChange {
    const char* name;
    std::function<bool(Hub&, std::string*)> change;
};

const FileChange kChanges[] = {
    {"max-rates.json",
     [](Hub& hub, std::string* err) { return hub.saveMaxRate(Origin::Lan, "RSP1A", "AAA1", 2e6, err); }},
    {"max-rates-tunnel.json",
     [](Hub& hub, std::string* err) { return hub.saveMaxRate(Origin::Tunnel, "RSP1A", "AAA1", 1e6, err); }},
    {"hardware.json",
     [](Hub& hub, std::string* err) {
         HardwareSettings s;
         s.ppm = 1.5;
         return hub.saveHardwareSettings("RSP1A", "AAA1", s, err);
     }},
    {"bans.json", [](Hub& hub, std::string* err) { return hub.blockAddress("192.0.2.9", 0, err); }},
};

// Builds a Hub over dir, in which `file` is unreadable for the reason given,
// and returns what went wrong (empty: the Hub behaved). Usable in a child
// process: it reports instead of asserting.
std::string checkUnreadFileIsKept(const std::string& dir, const FileChange& file, const char* reason) {
    const std::string path = dir + "/" + file.name;
    const vs_test::Shape before = vs_test::shapeOf(path);
    test::HubRig rig;
    Options options;
    options.stateDir = dir;
    rig.build(options);
    const std::string cannot = path + ": cannot be read (" + reason + ")";
    const auto log = rig.takeLog();
    const std::string warning =
        "warning: " + cannot + "; it is left as it is, and changes to it are refused until the server restarts";
    if (log.size() != 1 || log[0] != warning) return "log: " + (log.empty() ? std::string("none") : log[0]);

    const std::string refusal = std::string("changes to ") + file.name +
                                " are refused until the server restarts: " + cannot;
    std::string err;
    if (file.change(*rig.hub, &err)) return "the change went through";
    if (err != refusal) return "refusal: " + err;
    if (rig.hub->stateFileProblems() != std::vector<std::string>{refusal}) return "problems not listed";
    if (file.name == std::string("bans.json") && rig.hub->isAddressBlocked("192.0.2.9")) return "ban in force";
    // The other files take their changes as usual.
    for (const FileChange& other : kChanges) {
        if (other.name == file.name) continue;
        if (!other.change(*rig.hub, &err)) return std::string("change to ") + other.name + ": " + err;
    }
    rig.hub.reset();
    if (!(vs_test::shapeOf(path) == before)) return "the file was changed";
    return {};
}

// Found as a fault: a bans.json that could not be read (EACCES, EIO, not a
// regular file) was read as empty with no warning, and the next block wrote
// the file over: the bans it held were gone. Also found: a FIFO at a state
// file's name blocked the Hub's constructor, and a 1 GB file was read whole.
TEST(HubStateFiles, AFileThatCannotBeReadIsLeftAloneAndItsChangesAreRefused) {
    for (const FileChange& file : kChanges) {
        for (const vs_test::HostileCase& c : vs_test::kHostileCases) {
            SCOPED_TRACE(std::string(file.name) + " is " + c.what);
            vs_test::TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // for the run without root
            ASSERT_TRUE(vs_test::makeHostile(dir.path() + "/" + file.name, c.kind));
            if (c.kind == vs_test::Hostile::NoReadPermission) {
                EXPECT_TRUE(vs_test::runWithoutRoot(
                    [&] { return checkUnreadFileIsKept(dir.path(), file, c.reason).empty(); }));
            } else {
                EXPECT_EQ(checkUnreadFileIsKept(dir.path(), file, c.reason), "");
            }
        }
    }
}

// A file that reads but holds something else is another matter: it is
// reported, the Hub starts without it, and the next change writes it anew.
TEST(HubStateFiles, AMalformedFileIsReportedAndRewrittenByTheNextChange) {
    for (const FileChange& file : kChanges) {
        SCOPED_TRACE(file.name);
        vs_test::TempDir dir;
        const std::string path = dir.path() + "/" + file.name;
        writeText(path, "[\"not an object\"]");
        test::HubRig rig;
        Options options;
        options.stateDir = dir.path();
        rig.build(options);
        EXPECT_EQ(rig.takeLog().size(), 1u);
        EXPECT_TRUE(rig.hub->stateFileProblems().empty());
        std::string err;
        EXPECT_TRUE(file.change(*rig.hub, &err)) << err;
        EXPECT_EQ(readText(path).rfind('{', 0), 0u) << readText(path);
    }
}

TEST(HubStateFiles, ChangesAreStoredOnlyWhenTheirFileIsWritten) {
    vs_test::TempDir dir;
    test::HubRig rig;
    Options options;
    options.stateDir = dir.path();
    options.rates.bySerial["FIXED"] = 5e6;
    rig.build(options);
    Hub& hub = *rig.hub;
    std::string err;

    ASSERT_TRUE(hub.saveMaxRate(Origin::Lan, "RSP1A", "aaa1", 2000000.4, &err)) << err;
    EXPECT_EQ(hub.maxRateFor(Origin::Lan, "RSP1A", "AAA1"), 2e6);
    EXPECT_EQ(readText(dir.path() + "/max-rates.json"), "{\n  \"RSP1A aaa1\": 2000000\n}\n");
    // The tunnel's first change writes its own file even when nothing changes.
    ASSERT_TRUE(hub.saveMaxRate(Origin::Tunnel, "RSP1A", "aaa1", 2e6, &err)) << err;
    EXPECT_EQ(readText(dir.path() + "/max-rates-tunnel.json"), "{\n  \"RSP1A aaa1\": 2000000\n}\n");
    for (const double bad : {-1.0, 1e8 + 1, std::nan("")}) {
        EXPECT_FALSE(hub.saveMaxRate(Origin::Lan, "RSP1A", "aaa1", bad, &err));
        EXPECT_EQ(err, "not a rate");
    }

    ASSERT_TRUE(hub.blockAddress("192.0.2.9", 0, &err)) << err;
    EXPECT_TRUE(hub.isAddressBlocked("192.0.2.9"));
    EXPECT_FALSE(hub.unblockAddress("192.0.2.10", &err));
    EXPECT_EQ(err, "192.0.2.10 is not blocked");

    // A file that cannot be written leaves the Hub as it was.
    ASSERT_EQ(::mkdir((dir.path() + "/hardware.json.tmp").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/hardware.json.tmp/x").c_str(), 0755), 0);
    HardwareSettings s;
    s.ppm = 3;
    EXPECT_FALSE(hub.saveHardwareSettings("RSP1A", "aaa1", s, &err));
    EXPECT_EQ(err, "cannot write " + dir.path() + "/hardware.json.tmp: File exists");
    EXPECT_EQ(hub.hardwareSettingsOf("RSP1A", "aaa1").ppm, 0.0);
    ASSERT_EQ(::rmdir((dir.path() + "/hardware.json.tmp/x").c_str()), 0);
    ASSERT_EQ(::rmdir((dir.path() + "/hardware.json.tmp").c_str()), 0);
    ASSERT_TRUE(hub.saveHardwareSettings("RSP1A", "aaa1", s, &err)) << err;
    EXPECT_EQ(hub.hardwareSettingsOf("RSP1A", "AAA1").ppm, 3.0);

    // Without a state directory nothing can be stored; bans still hold for the run.
    test::HubRig bare;
    bare.build(Options{});
    EXPECT_FALSE(bare.hub->saveMaxRate(Origin::Lan, "RSP1A", "aaa1", 2e6, &err));
    EXPECT_EQ(err, "no state directory");
    EXPECT_FALSE(bare.hub->saveHardwareSettings("RSP1A", "aaa1", s, &err));
    EXPECT_EQ(err, "no state directory");
    EXPECT_TRUE(bare.hub->blockAddress("192.0.2.9", 0, &err)) << err;
    EXPECT_TRUE(bare.hub->isAddressBlocked("192.0.2.9"));
}

// Found as a fault: max-rates and hardware files with a million members were
// kept in full. Like bans, at most 4,096 receivers are kept, and no change
// adds one beyond that.
TEST(HubStateFiles, ReceiversInTheFilesAreCapped) {
    vs_test::TempDir dir;
    std::string rates = "{";
    std::string hardware = "{";
    for (size_t k = 0; k <= kMaxStateFileReceivers; ++k) {
        const std::string key = "\"RSP1A " + std::to_string(100000 + k) + "\"";
        rates += (k ? "," : "") + key + ":2000000";
        hardware += (k ? "," : "") + key + ":{}";
    }
    writeText(dir.path() + "/max-rates.json", rates + "}");
    writeText(dir.path() + "/hardware.json", hardware + "}");
    test::HubRig rig;
    Options options;
    options.stateDir = dir.path();
    rig.build(options);
    const std::string last = std::to_string(100000 + kMaxStateFileReceivers);
    EXPECT_EQ(rig.hub->maxRateFor(Origin::Lan, "RSP1A", last), 0.0);  // the one past the cap
    EXPECT_EQ(rig.hub->maxRateFor(Origin::Lan, "RSP1A", "100000"), 2e6);
    std::string err;
    EXPECT_FALSE(rig.hub->saveMaxRate(Origin::Lan, "RSP1A", "NEW", 1e6, &err));
    EXPECT_EQ(err, "too many receivers with a saved sample-rate cap");
    EXPECT_TRUE(rig.hub->saveMaxRate(Origin::Lan, "RSP1A", "100000", 1e6, &err)) << err;  // a listed one
    EXPECT_FALSE(rig.hub->saveHardwareSettings("RSP1A", "NEW", HardwareSettings{}, &err));
    EXPECT_EQ(err, "too many receivers with hardware settings");
}

}  // namespace
}  // namespace sarv
