// The real program with --tunnel against the fake cloudflared, in a network
// namespace holding only loopback (so the address check's queries to the
// public resolvers cannot leave the machine): what the child is given, the
// banner, the stop by SIGTERM, and the server's memory under a flood.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/startup/ServerProcess.h"
#include "server/tunnel/TunnelRig.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace {

using vs_test::ServerProcess;
using vs_test::ServerRun;

constexpr const char* kBanner = "vantrel-sarv: Internet link (Cloudflare quick tunnel; a new address on every start):\n";

class TunnelServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
            GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
        }
        bin_ = dir_.path() + "/bin";
        ::mkdir(bin_.c_str(), 0755);
        ASSERT_EQ(::symlink(vs_test::fakeCloudflared().c_str(), (bin_ + "/cloudflared").c_str()), 0);
    }

    // The server in a network namespace of its own with loopback up and the
    // fake cloudflared first on PATH.
    ServerRun run(const std::string& mode, std::vector<std::string> args) const {
        ServerRun r;
        r.argv = {"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                  "ip link set lo up && PATH=\"" + bin_ + ":$PATH\" exec \"$0\" \"$@\"", vs_test::serverBinary(),
                  "--no-mdns", "--state-dir", state(), "--tunnel", "--tunnel-always"};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.home = dir_.path();
        r.extraEnv = {"VS_FAKE_CF_DIR=" + dir_.path(), "VS_FAKE_CF_MODE=" + mode,
                      "VS_FAKE_CF_HOST=abc-def.trycloudflare.com"};
        return r;
    }
    std::string state() const { return dir_.path() + "/state"; }
    std::string recorded(const char* name) const { return vs_test::readText(dir_.path() + "/" + name); }

    vs_test::TempDir dir_;
    std::string bin_;
};

// Peak resident memory of a process in kB; -1 when unknown.
long peakRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(TunnelServer, ChildIsGivenTheOriginAndNeverTheToken) {
    struct Case {
        std::vector<std::string> args;
        const char* argvEnd;
    };
    const Case cases[] = {
        {{"--port", "18581"}, "\"--url\", \"https://127.0.0.1:18581\", \"--no-tls-verify\"]"},
        {{"--port", "18582", "--http"}, "\"--url\", \"http://127.0.0.1:18582\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argvEnd);
        ::unlink((dir_.path() + "/runs.jsonl").c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--tunnel-token", "Sekr1t/Tok"});
        ServerProcess server(run("up", args));
        ASSERT_TRUE(server.waitFor(kBanner)) << server.log();
        ASSERT_TRUE(server.waitFor(std::string(kBanner) +
                                   "vantrel-sarv:   https://abc-def.trycloudflare.com/#token=Sekr1t%2FTok\n"))
            << server.log();
        const std::string runs = recorded("runs.jsonl");
        EXPECT_NE(runs.find("\"argv\": [\"" + bin_ + "/cloudflared\", \"tunnel\", \"--config\", \"" + state() +
                            "/cloudflared.yml\", \"--no-autoupdate\", " + c.argvEnd),
                  std::string::npos)
            << runs;
        EXPECT_NE(runs.find("\"fds\": [0, 1, 2]"), std::string::npos) << runs;
        EXPECT_EQ(runs.find("Sekr1t"), std::string::npos) << "the token reached cloudflared";
        const std::string yml = vs_test::readText(state() + "/cloudflared.yml");
        EXPECT_EQ(yml, "# vantrel-sarv's quick tunnel: no ingress rules, the origin from --url\nno-autoupdate: true\n");
        EXPECT_EQ(server.stop(), 0) << server.log();
        EXPECT_NE(recorded("signals.log").find("TERM"), std::string::npos) << "cloudflared saw SIGTERM";
    }
}

// SIGTERM to the server ends cloudflared even when it traps SIGTERM or left
// a grandchild holding its output; the server still exits 0.
TEST_F(TunnelServer, StopEndsStubbornChildren) {
    ServerProcess server(run("trap-term,grandchild", {"--port", "18583"}));
    ASSERT_TRUE(server.waitFor(kBanner)) << server.log();
    const std::string grandchild = recorded("grandchild.log");
    ASSERT_FALSE(grandchild.empty());
    const int watch = vs_test::watchProcess(std::stoi(grandchild));
    ASSERT_GE(watch, 0);
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_NE(recorded("signals.log").find("TERM"), std::string::npos);
    EXPECT_TRUE(vs_test::processEnds(watch));
    ::close(watch);
}

TEST_F(TunnelServer, OtherHostsAreIgnored) {
    ServerProcess server(run("evil,second", {"--port", "18584"}));
    ASSERT_TRUE(server.waitFor(kBanner)) << server.log();
    EXPECT_EQ(server.stop(), 0);
    const std::string& log = server.log();
    EXPECT_NE(log.find("https://abc-def.trycloudflare.com/#token="), std::string::npos) << log;
    EXPECT_EQ(log.find(kBanner, log.find(kBanner) + 1), std::string::npos) << "a second banner\n" << log;
    EXPECT_EQ(log.find("eviltrycloudflare"), std::string::npos) << log;
}

// 100 MB without a line feed: the server's peak memory stays where it is
// without the flood.
TEST_F(TunnelServer, FloodLeavesMemoryFlat) {
    long peakKb[2] = {-1, -1};
    const char* modes[2] = {"up", "flood"};
    for (int i = 0; i < 2; ++i) {
        ServerProcess server(run(modes[i], {"--port", std::to_string(18585 + i)}));
        ASSERT_TRUE(server.waitFor(kBanner)) << server.log();
        peakKb[i] = peakRssKb(server.pid());
        EXPECT_EQ(server.stop(), 0);
    }
    ASSERT_GT(peakKb[0], 0);
    EXPECT_LT(peakKb[1] - peakKb[0], 16 * 1024) << "peak RSS " << peakKb[0] << " kB without, " << peakKb[1]
                                                << " kB with the flood";
}

}  // namespace
