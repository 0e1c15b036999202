// The real program while peers hold connections open without finishing a
// request (nothing sent, a TLS handshake and then nothing, part of a request
// line, headers a byte at a time): pages, "/sarv.json", "/admin/" and a
// hello on a new WebSocket are each answered within 2 s all along, and a page
// streaming meanwhile loses no samples where the machine let it keep real
// time. One address holding 200 such
// connections over HTTPS, and 64 addresses of a network namespace holding 4
// each over HTTP (tests/server/startup/clients/hostile_peers.py, which makes
// and removes its namespaces itself); readers from a few addresses that take
// their answers slowly or never; and a burst of new connections from one
// address, which holds nothing and is answered whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/startup/ServerProcess.h"
#include "server/web/HarnessProcess.h"
#include "support/Sanitized.h"
#include "support/TempDir.h"

namespace {

// A sanitized program runs too slowly to hold a stream's real-time rate at
// all: its losses are only counted there.
constexpr const char* kStreamRate = vs_test::kSanitized ? " losses-counted" : "";

void holdAndProbe(const std::string& which) {
    if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
        GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
    }
    vs_test::TempDir work;
    const sarv::test::CommandResult run = sarv::test::runCommand(
        "/usr/bin/python3 " VS_SOURCE_DIR "/tests/server/startup/clients/hostile_peers.py " + which + " '" +
        vs_test::serverBinary() + "' '" + vs_test::fakeLibusb() + "' '" + work.path() + "'" + kStreamRate);
    if (run.code == 77) GTEST_SKIP() << run.out;
    EXPECT_EQ(run.code, 0) << run.out;
    std::printf("%s", run.out.substr(0, 4000).c_str());
}

TEST(Availability, OneAddressHoldingTwoHundredConnections) { holdAndProbe("one-address"); }

TEST(Availability, SixtyFourAddressesHoldingConnections) { holdAndProbe("many-addresses"); }

// Readers that take an answer slowly or not at all, from three addresses and
// more of them than the server has workers: a worker writing to one waits for
// it, and a request with no worker free ends the longest wait of the address
// waiting with the most, so pages and hellos from others are still answered.
TEST(Availability, SlowReadersFromAFewAddressesLeaveWorkersForOthers) { holdAndProbe("slow-readers"); }

// What a browser, a NAT or the quick tunnel's connector may do: 100
// connections from one address opened at once, then a request on each.
// None is pushed out for the ones that are new beside it.
TEST(Availability, ABurstFromOneAddressIsAnsweredWhole) { holdAndProbe("burst"); }

}  // namespace
