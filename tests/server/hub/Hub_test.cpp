// The Hub's construction from its state files, and its thread with receivers
// coming and going.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/hub/ProcessStats.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

using test::receiver;

// Checks a Hub built by the HubRig, first from state files in a temporary directory, then with its
// thread running against a lister the test changes. The files have to be written before rig.build,
// because the expected caps, settings and bans come from that construction. Log lines are the
// second output checked: a well-formed file adds none, a broken one adds a warning. The thread
// test uses the same log as its signal, waiting for each line before it changes the list again.
TEST(HubConstruction, TunnelCapsFollowTheLanFileOnlyWhenTheirOwnIsMissing) {
    struct Case {
        const char* what;
        const char* tunnelFile;  // null: absent
        double tunnelCap;
        size_t warnings;
    };
    // An absent tunnel file takes over the LAN cap of 3e6, but a file that is present never does:
    // "{}" and the broken "[1]" both give 0, and only the broken one warns.
    const Case cases[] = {
        {"tunnel file absent", nullptr, 3e6, 0},
        {"tunnel file without entries", "{}", 0, 0},
        {"tunnel file of its own", "{\"RSP1A AAA1\":1000000}", 1e6, 0},
        {"tunnel file broken", "[1]", 0, 1},
    };
    for (const Case& c : cases) {
        vs_test::TempDir dir;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before build reads it.
        std::ofstream(dir.path() + "/max-rates.json") << "{\"RSP1A AAA1\":3000000}\n";
        if (c.tunnelFile) std::ofstream(dir.path() + "/max-rates-tunnel.json") << c.tunnelFile;
        test::HubRig rig;
        Options options;
        options.stateDir = dir.path();
        rig.build(options);
        // The file says AAA1 and the question says aaa1, so the serial has to match without regard
        // to case.
        EXPECT_EQ(rig.hub->maxRateFor(Origin::Lan, "RSP1A", "aaa1"), 3e6) << c.what;
        EXPECT_EQ(rig.hub->maxRateFor(Origin::Tunnel, "RSP1A", "aaa1"), c.tunnelCap) << c.what;
        const auto log = rig.takeLog();
        EXPECT_EQ(log.size(), c.warnings) << c.what;
        for (const auto& line : log) EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
    }
}

TEST(HubConstruction, ReadsHardwareSettingsAndBans) {
    vs_test::TempDir dir;
    std::ofstream(dir.path() + "/hardware.json") << "{\"RSP1A AAA1\":{\"ppm\":1.5}}\n";
    std::ofstream(dir.path() + "/bans.json") << "{\"bans\":[{\"ip\":\"192.0.2.7\",\"until\":0}]}\n";
    test::HubRig rig;
    Options options;
    options.stateDir = dir.path();
    rig.build(options);
    EXPECT_EQ(rig.hub->hardwareSettingsOf("RSP1A", "aaa1").ppm, 1.5);
    // A serial without an entry gets the default ppm of 0 rather than an error.
    EXPECT_EQ(rig.hub->hardwareSettingsOf("RSP1A", "other").ppm, 0.0);
    EXPECT_TRUE(rig.hub->isAddressBlocked("192.0.2.7"));
    EXPECT_FALSE(rig.hub->isAddressBlocked("192.0.2.8"));
    EXPECT_TRUE(rig.takeLog().empty());
}

TEST(ProcessCpuAndRss, MeasuresFromTheSecondReading) {
    CpuSample sample;
    // Starting at -1 shows that the first call writes both values even though it returns false.
    double cpu = -1, rss = -1;
    // CPU use needs two readings to compare, so the first only fills the sample and reports 0;
    // memory needs no earlier reading.
    EXPECT_FALSE(processCpuAndRss(sample, &cpu, &rss));
    EXPECT_EQ(cpu, 0.0);
    EXPECT_GT(rss, 0.0);
    EXPECT_GE(sample.ticks, 0);
    EXPECT_TRUE(processCpuAndRss(sample, &cpu, &rss));
    EXPECT_GE(cpu, 0.0);
}

// Waits (generously) until the log holds a line that starts with text.
bool waitForLine(test::HubRig& rig, const std::string& text, std::vector<std::string>& seen) {
    // A thousand rounds of 10 ms give up after about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        // One take may bring several lines, so all are kept in the caller's list for later waits.
        // A line seen earlier also satisfies a later wait at once, so each wait needs a text of
        // its own.
        for (auto& line : rig.takeLog()) seen.push_back(std::move(line));
        for (const auto& line : seen) {
            if (line.rfind(text, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(HubThread, ReportsReceiversPluggedAndUnpluggedAndTellsTheSessions) {
    test::HubRig rig;
    rig.build(Options{}, std::chrono::milliseconds(5));
    test::FakeSession page(1, Origin::Lan);
    rig.hub->addSession(&page);
    std::vector<std::string> seen;
    // Waiting here makes sure the thread has met the empty list before a receiver is plugged in.
    ASSERT_TRUE(waitForLine(rig, "warning: no receiver found yet", seen));

    rig.lister.set({receiver("hot1", 0xFF, "RSP1A")});
    ASSERT_TRUE(waitForLine(rig, "receiver offered: RSP1A hot1", seen));
    rig.lister.set({});
    ASSERT_TRUE(waitForLine(rig, "receiver gone: RSP1A hot1", seen));
    // The page is declared after the rig and so destroyed before it; it has to leave the Hub while
    // it still exists.
    rig.hub->removeSession(&page);
    const auto texts = page.takeTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[0].find("\"serial\":\"hot1\""), std::string::npos);
    EXPECT_EQ(texts[1], "{\"type\":\"devices\",\"devices\":[]}");
    rig.hub.reset();  // joins the thread
}

}  // namespace
}  // namespace sarv
