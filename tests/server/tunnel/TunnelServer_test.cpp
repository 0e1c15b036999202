// The real program with --tunnel against the fake cloudflared, in a network
// namespace holding only loopback (so the address check's queries to the
// public resolvers cannot leave the machine): what the child is given, the
// banner, the stop by SIGTERM, and the server's memory under a flood.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
    // The same, with the tunnel switched on by settings.json rather than the
    // command line, so that the admin page may switch it.
    ServerRun runSwitchable(const std::string& mode, std::vector<std::string> args) const {
        ServerRun r = run(mode, std::move(args));
        std::erase(r.argv, std::string("--tunnel"));
        std::erase(r.argv, std::string("--tunnel-always"));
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

// What curl prints, run in the network namespace of the server (process pid).
std::string curlIn(pid_t pid, const std::string& args) {
    FILE* pipe = ::popen(("nsenter -t " + std::to_string(pid) + " -n curl -s --max-time 30 " + args).c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe != nullptr) ::pclose(pipe);
    return out;
}

// Waits (up to a minute) until the file in dir holds the text; it is written
// by another process, so the directory's changes wake the wait.
bool waitForFileText(const std::string& dir, const std::string& name, const std::string& text) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool found = false;
    while (!(found = vs_test::readText(dir + "/" + name).find(text) != std::string::npos)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p {
            watch, POLLIN, 0
        };
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char events[4096];
        (void)!::read(watch, events, sizeof events);
    }
    ::close(watch);
    return found;
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Cases that came from faults found.

// While the server stops, the admin page still answers until the web server
// stops; switching the tunnel on then starts no cloudflared (it would have
// outlived the stop of everything else). The stand-in traps SIGTERM, so the
// stop waits for it long enough to ask.
TEST_F(TunnelServer, NoTunnelStartsOnceTheServerIsStopping) {
    ::mkdir(state().c_str(), 0700);
    vs_test::writeText(state() + "/settings.json", "{\"tunnel\":true,\"tunnel_when_rx\":false}\n");
    ServerProcess server(runSwitchable("trap-term", {"--port", "18587", "--http"}));
    ASSERT_TRUE(server.waitFor(kBanner)) << server.log();
    ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
    const std::string& log = server.log();
    const size_t at = log.find(" password ", log.find("vantrel-sarv: admin page "));
    const std::string password = log.substr(at + 10, log.find('\n', at) - at - 10);
    const std::string base = "http://127.0.0.1:18587";
    const std::string jar = dir_.path() + "/cookies";
    const std::string json = "-H 'Content-Type: application/json' -H 'Origin: " + base + "' ";
    ASSERT_EQ(curlIn(server.pid(), "-c '" + jar + "' " + json + "--data '{\"password\":\"" + password + "\"}' " +
                                       base + "/admin/api/login"),
              "{}");
    ASSERT_EQ(lineCount(recorded("runs.jsonl")), 1u);

    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    // The stop has taken the tunnel out once cloudflared is told to end.
    ASSERT_TRUE(waitForFileText(dir_.path(), "signals.log", "TERM")) << server.log();
    const std::string switched =
        curlIn(server.pid(), "-b '" + jar + "' " + json + "--data '{\"key\":\"tunnel\",\"value\":true}' " + base +
                                 "/admin/api/set");
    EXPECT_NE(switched.find("the server is stopping"), std::string::npos) << switched << server.log();
    EXPECT_EQ(server.wait(), 0) << server.log();
    EXPECT_EQ(lineCount(recorded("runs.jsonl")), 1u) << recorded("runs.jsonl") << server.log();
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
