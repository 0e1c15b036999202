// The tunnel tick with receivers plugged in and out of a Hub, the fake
// cloudflared first on PATH, and the test's clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "server/hub/HubFakes.h"
#include "server/startup/Live.h"
#include "server/startup/TunnelTick.h"
#include "server/tunnel/FindExecutable.h"
#include "server/tunnel/Tunnel.h"
#include "server/tunnel/TunnelRig.h"

namespace {

using sarv::test::HubRig;
using sarv::test::receiver;

// Drives the tunnel tick by hand and checks when it starts, keeps and stops a cloudflared process.
// Live ties together a Hub with a replaceable receiver list, a rig with the clock and the log, and
// a PATH holding nothing but the fake program. A test plugs a receiver in or out, moves the clock
// and ticks, then reads the outcome from the status, the tunnel pointer, the log and the fake's
// records. The fake runs as a process of its own, so its output has to be waited for, while the
// status is settled when a tick returns.
class TunnelTick : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // A copy is kept because setenv may invalidate the pointer from getenv; an unset PATH is
        // remembered as empty.
        oldPath_ = path != nullptr ? path : "";
        // PATH will hold this directory alone, so a cloudflared installed on the machine is never
        // found, and removing one link is enough to make the program missing.
        bin_ = tunnel_.dir.path() + "/bin";
        ::mkdir(bin_.c_str(), 0755);
        ASSERT_EQ(::symlink(vs_test::fakeCloudflared().c_str(), (bin_ + "/cloudflared").c_str()), 0);
        ::setenv("PATH", bin_.c_str(), 1);
        ::setenv("VS_FAKE_CF_MODE", "up", 1);
        ::setenv("VS_FAKE_CF_HOST", tunnel_.host.c_str(), 1);

        sarv::Options options;
        options.tunnel = true;
        // The space shows that links carry the token percent-encoded, as tunnel%20token.
        options.tunnelToken = "tunnel token";
        hub_.build(options);
        // Live gets a plain pointer while hub_ keeps the ownership, so the hub must be built
        // first.
        live_.hub = hub_.hub.get();
        live_.stateDir = tunnel_.dir.path();
        live_.origin = "127.0.0.1:8073";
        live_.tunnelOn = true;
        live_.tunnelSettings = tunnel_.settings();
    }
    void TearDown() override {
        live_.hub = nullptr;
        {
            // A test may end with its tunnel still running; stopTunnelLocked() relies on the
            // caller holding this mutex.
            std::lock_guard<std::mutex> lock(live_.mutex);
            auto stopped = sarv::stopTunnelLocked(live_);
        }
        ::setenv("PATH", oldPath_.c_str(), 1);
    }

    // Replaces the whole list and scans at once, so the next tick already sees the change.
    void plug(bool on) {
        hub_.lister.set(on ? std::vector<sarv::ReceiverInfo>{receiver("1000AB1234", 255, "RSP1A")}
                           : std::vector<sarv::ReceiverInfo>{});
        hub_.hub->scanReceivers(false);
    }
    // The clock moves first and then a single tick runs, however long the step.
    void tickAfter(int64_t ms) {
        tunnel_.nowMs += ms;
        sarv::tunnelTick(live_);
    }
    std::string status() {
        std::lock_guard<std::mutex> lock(live_.mutex);
        return live_.tunnelStatus;
    }
    // The fake adds one line to runs.jsonl each time it is started, so the newlines count the
    // processes.
    int runs() {
        const std::string r = tunnel_.recorded("runs.jsonl");
        return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
    }

    vs_test::TunnelRig tunnel_;
    HubRig hub_;
    sarv::Live live_;
    std::string bin_;
    std::string oldPath_;
};

TEST_F(TunnelTick, WaitsForAReceiverAndStopsAMinuteAfterTheLast) {
    // tunnelWhenRx is still at its default of true, so the tunnel being switched on is not enough
    // to start it.
    sarv::tunnelTick(live_);
    EXPECT_EQ(status(), "waiting for a receiver");
    EXPECT_EQ(live_.tunnel, nullptr);

    plug(true);
    tickAfter(1000);
    EXPECT_EQ(status(), "");
    ASSERT_NE(live_.tunnel, nullptr);
    EXPECT_NE(tunnel_.log.text().find("vantrel-sarv: tunnel: started (a receiver is offered)\n"), std::string::npos);
    ASSERT_TRUE(tunnel_.log.waitFor("Internet link"));
    EXPECT_NE(tunnel_.log.text().find("https://abc-def.trycloudflare.com/#token=tunnel%20token\n"), std::string::npos);
    EXPECT_EQ(hub_.hub->tokenLink(sarv::Origin::Tunnel), "") << "no link before the address answers";
    // The log shows the link as soon as cloudflared names the address, but the hub gets it only
    // after a check of that address; five seconds make the first check due.
    tunnel_.advance(*live_.tunnel, 5000);
    ASSERT_TRUE(tunnel_.checks.waitFor(1));
    EXPECT_EQ(hub_.hub->tokenLink(sarv::Origin::Tunnel), "https://abc-def.trycloudflare.com/#token=tunnel%20token");
    const sarv::TunnelView view = sarv::tunnelView(live_);
    EXPECT_TRUE(view.running);
    EXPECT_EQ(view.state, "up");
    EXPECT_EQ(view.url, "https://abc-def.trycloudflare.com");
    EXPECT_TRUE(view.cloudflaredFound);

    // The last receiver goes: a minute's countdown, and a receiver back
    // during it keeps the same tunnel.
    const sarv::Tunnel* first = live_.tunnel.get();
    plug(false);
    tickAfter(1000);
    // The minute counts from the tick that first finds no receiver, so that tick still shows the
    // full 60.
    EXPECT_EQ(status(), "stopping in 60 s: no receiver");
    tickAfter(30'000);
    EXPECT_EQ(status(), "stopping in 30 s: no receiver");
    plug(true);
    tickAfter(1000);
    EXPECT_EQ(status(), "");
    // Comparing addresses tells the same tunnel from a replacement with the same status.
    EXPECT_EQ(live_.tunnel.get(), first);

    plug(false);
    tickAfter(1000);
    // The earlier countdown had come down to 30, and the receiver's return cancelled it, so this
    // one starts at 60 again.
    EXPECT_EQ(status(), "stopping in 60 s: no receiver");
    for (int left = 59; left >= 1; --left) {
        tickAfter(1000);
        ASSERT_EQ(status(), "stopping in " + std::to_string(left) + " s: no receiver");
    }
    // The loop used 59 s, so this makes 59.999 s. The remaining millisecond is rounded up to 1 s
    // and the tunnel still stands; one more millisecond completes the minute and stops it.
    tickAfter(999);
    EXPECT_EQ(status(), "stopping in 1 s: no receiver");
    EXPECT_NE(live_.tunnel, nullptr);
    tickAfter(1);
    EXPECT_EQ(status(), "waiting for a receiver");
    EXPECT_EQ(live_.tunnel, nullptr);
    EXPECT_NE(tunnel_.log.text().find("vantrel-sarv: tunnel: stopped (no receiver for 60 s)\n"), std::string::npos);
    EXPECT_EQ(hub_.hub->tokenLink(sarv::Origin::Tunnel), "");
    EXPECT_NE(tunnel_.recorded("signals.log").find("TERM"), std::string::npos) << "cloudflared ended at the stop";
    // One process served the whole test, the short absence of the receiver included.
    EXPECT_EQ(runs(), 1);
}

TEST_F(TunnelTick, AlwaysStartsAtOnceAndSwitchingOffStopsWithoutALine) {
    // No receiver is plugged in during this test, so the start can only come from this setting.
    live_.tunnelWhenRx = false;
    sarv::tunnelTick(live_);
    ASSERT_NE(live_.tunnel, nullptr);
    EXPECT_EQ(status(), "");
    ASSERT_TRUE(tunnel_.log.waitFor("Internet link"));
    EXPECT_EQ(tunnel_.log.text().find("started (a receiver is offered)"), std::string::npos);

    std::string error;
    // The switch acts before it returns, without waiting for a tick.
    ASSERT_TRUE(sarv::switchTunnel(live_, false, &error));
    EXPECT_EQ(live_.tunnel, nullptr);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(tunnel_.log.text().find("stopped (no receiver"), std::string::npos);
    EXPECT_FALSE(hub_.hub->tunnelOn());

    ASSERT_TRUE(sarv::switchTunnel(live_, true, &error));
    ASSERT_NE(live_.tunnel, nullptr);
    // The first run's line is still in the log, so waiting for one line would succeed before the
    // new process had written its own.
    ASSERT_TRUE(tunnel_.log.waitFor("Internet link", 2));
    EXPECT_EQ(runs(), 2) << "a new tunnel after switching on again";
}

TEST_F(TunnelTick, NoStateDirectoryStartsNothing) {
    live_.stateDir.clear();
    // With no receiver needed, the missing state directory is the only thing left that can prevent
    // the start.
    live_.tunnelWhenRx = false;
    sarv::tunnelTick(live_);
    EXPECT_EQ(live_.tunnel, nullptr);
    EXPECT_EQ(sarv::tunnelView(live_).error, "no state directory for the tunnel");
    std::string error;
    EXPECT_FALSE(sarv::switchTunnel(live_, true, &error));
    EXPECT_EQ(error, "no state directory for the tunnel");
}

// Once the shutdown has taken the tunnel out, neither a tick nor the admin
// page's switch starts another.
TEST_F(TunnelTick, NothingStartsOnceStopping) {
    live_.tunnelWhenRx = false;
    sarv::tunnelTick(live_);
    ASSERT_NE(live_.tunnel, nullptr);
    std::shared_ptr<sarv::Tunnel> stopped;
    {
        std::lock_guard<std::mutex> lock(live_.mutex);
        // The flag is set under the same lock that takes the tunnel out, so no tick can slip in
        // between and start a new one.
        live_.stopping = true;
        stopped = sarv::stopTunnelLocked(live_);
    }
    // The reference is dropped after the mutex is released, so that ending the tunnel does not
    // hold up others who need the lock.
    stopped.reset();
    sarv::tunnelTick(live_);
    EXPECT_EQ(live_.tunnel, nullptr);
    EXPECT_EQ(sarv::tunnelView(live_).error, "the server is stopping");
    std::string error;
    EXPECT_FALSE(sarv::switchTunnel(live_, true, &error));
    EXPECT_EQ(error, "the server is stopping");
    EXPECT_EQ(live_.tunnel, nullptr);
}

TEST_F(TunnelTick, MissingCloudflaredIsLoggedWhenWantedThenOnceAMinute) {
    ::unlink((bin_ + "/cloudflared").c_str());
    live_.tunnelWhenRx = false;
    const std::string line =
        "vantrel-sarv: tunnel: cloudflared not found; no tunnel. Install it from Cloudflare's apt repository:\n";
    sarv::tunnelTick(live_);
    // The whole log is compared, so nothing besides the message and the install hint may appear.
    EXPECT_EQ(tunnel_.log.text(), line + sarv::cloudflaredInstallHint());
    EXPECT_EQ(sarv::tunnelView(live_).error, "cloudflared is not installed on the server");
    EXPECT_FALSE(sarv::tunnelView(live_).cloudflaredFound);
    // These ticks reach 59 s after the first message, which is still too early to repeat it; the
    // next tick makes 60 s.
    for (int i = 0; i < 59; ++i) tickAfter(1000);
    EXPECT_EQ(tunnel_.log.count(line), 1);
    tickAfter(1000);
    EXPECT_EQ(tunnel_.log.count(line), 2);
    std::string error;
    // The clock has not moved since the second message, so a third one shows that switching off
    // and on restarts the minute.
    sarv::switchTunnel(live_, false, &error);
    sarv::switchTunnel(live_, true, &error);
    EXPECT_EQ(tunnel_.log.count(line), 3) << "wanted again: logged at once";
    EXPECT_EQ(live_.tunnel, nullptr);
}

}  // namespace
