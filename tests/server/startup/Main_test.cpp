// The real program from start to stop: state directories in temporary
// directories, the emulated libusb with no receiver, the log read as it is
// written, SIGTERM for the stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "server/startup/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace {

using vs_test::readText;
using vs_test::ServerProcess;
using vs_test::ServerRun;

// The last line the server writes once it is up.
constexpr const char* kServing = "vantrel-sarv: IQ quality up to ";

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    ::pclose(pipe);
    return out;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

std::vector<std::string> serverArgs(std::vector<std::string> args) {
    args.insert(args.begin(), vs_test::serverBinary());
    return args;
}

class Main : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
            GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
        }
    }

    // mDNS stays off: these runs share the machine's network, where nothing
    // may be published; runInNamespace turns it on where it is alone.
    ServerRun run(std::vector<std::string> args) const {
        args.insert(args.begin(), "--no-mdns");
        ServerRun r;
        r.argv = serverArgs(std::move(args));
        r.home = home.path();
        return r;
    }
    // In a network namespace of its own with only loopback (which mDNS does
    // not use), on a system bus of the test's choosing where no Avahi answers.
    ServerRun runInNamespace(std::vector<std::string> args) const {
        ServerRun r;
        r.argv = serverArgs(std::move(args));
        r.argv.insert(r.argv.begin(), {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""});
        r.home = home.path();
        r.extraEnv = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.path() + "/no-bus"};
        return r;
    }
    // Every line of the log that begins with the text.
    static std::vector<std::string> linesStarting(const std::string& log, const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < log.size()) {
            const std::size_t end = log.find('\n', start);
            const std::string line = log.substr(start, end - start);
            if (line.rfind(text, 0) == 0) lines.push_back(line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    vs_test::TempDir home;  // $HOME of every run: the automatic state directory lands here
};

TEST_F(Main, StartsWithANewCertificateAndStopsCleanlyOnSigterm) {
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        vs_test::TempDir tmp;
        const std::string state = tmp.path() + "/a/b";
        const std::string port = vs_test::freeLoopbackPort();
        ServerRun r = run({"--state-dir", state, "--port", port});
        r.umask = mask;
        ServerProcess server(r);
        ASSERT_TRUE(server.waitFor(kServing)) << server.log();
        EXPECT_EQ(server.stop(), 0) << server.log();
        const std::string& log = server.log();

        const std::vector<std::string> order = {
            "vantrel-sarv: TLS: made a self-signed certificate " + state + "/cert.pem\n",
            "vantrel-sarv: no LAN token: anyone on the network who can reach port " + port +
                " can take control of the receivers\n",
            "vantrel-sarv 3.15.2-48: listening on https://127.0.0.1:" + port + "/",
            "vantrel-sarv: TLS certificate SHA-256 ",
            "vantrel-sarv: IQ quality up to 10 dB below the noise on this network, 10 dB below the noise through "
            "the tunnel\n",
            "vantrel-sarv: stopping\n",
        };
        std::size_t at = 0;
        for (const std::string& line : order) {
            const std::size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << log;
            if (found != std::string::npos) at = found + line.size();
        }
        EXPECT_EQ(log.substr(log.size() - 23), "vantrel-sarv: stopping\n");

        EXPECT_EQ(modeOf(tmp.path() + "/a"), 0700u);
        EXPECT_EQ(modeOf(state), 0700u);
        EXPECT_EQ(modeOf(state + "/cert.pem"), 0644u);
        EXPECT_EQ(modeOf(state + "/key.pem"), 0600u);
        // The logged fingerprint is the certificate's.
        const std::vector<std::string> shown = linesStarting(log, "vantrel-sarv: TLS certificate SHA-256 ");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ("sha256 Fingerprint=" + shown[0].substr(38) + "\n",
                  shell("openssl x509 -noout -fingerprint -sha256 -in " + state + "/cert.pem"));

        // A second start keeps both files as they are.
        const std::string cert = readText(state + "/cert.pem"), key = readText(state + "/key.pem");
        ServerProcess again(r);
        ASSERT_TRUE(again.waitFor(kServing)) << again.log();
        EXPECT_EQ(again.stop(), 0);
        EXPECT_EQ(again.log().find("made a self-signed certificate"), std::string::npos);
        EXPECT_EQ(readText(state + "/cert.pem"), cert);
        EXPECT_EQ(readText(state + "/key.pem"), key);
    }
}

// A stop asked for while the server is still coming up is held until it
// serves, then taken like any other: nothing is left half-built.
TEST_F(Main, AStopDuringStartUpEndsCleanly) {
    vs_test::TempDir tmp;
    ServerProcess server(run({"--state-dir", tmp.path() + "/state", "--port", vs_test::freeLoopbackPort()}));
    ASSERT_TRUE(server.waitFor("vantrel-sarv: TLS: made a self-signed certificate")) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_EQ(server.log().substr(server.log().size() - 23), "vantrel-sarv: stopping\n");
}

TEST_F(Main, StartsAndStopsAgainAndAgain) {
    vs_test::TempDir tmp;
    const ServerRun r = run({"--state-dir", tmp.path(), "--port", vs_test::freeLoopbackPort()});
    // Stopped while it comes up and while it serves, in turn.
    const char* phases[] = {"vantrel-sarv: no LAN token", kServing, "vantrel-sarv 3.15.2-48: listening on", kServing};
    for (const char* phase : phases) {
        ServerProcess server(r);
        ASSERT_TRUE(server.waitFor(phase)) << server.log();
        EXPECT_EQ(server.stop(), 0) << server.log();
        EXPECT_NE(server.log().find("vantrel-sarv: stopping\n"), std::string::npos);
    }
}

TEST_F(Main, EndsWithTheExitCodeOfEachFailure) {
    vs_test::TempDir tmp;
    const std::string file = tmp.path() + "/file";
    vs_test::writeText(file, "x");
    const std::string noDir = file + "/state";  // can never be made
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string message;  // a line of the log
    };
    const Case cases[] = {
        {"an unknown option", {"--bogus"}, 2, "vantrel-sarv: unknown option --bogus\n"},
        {"a value missing", {"--port"}, 2, "vantrel-sarv: --port needs a value\n"},
        {"a port out of range", {"--port", "70000"}, 2, "vantrel-sarv: --port: 70000 is not a port from 1 to 65535\n"},
        {"help", {"-h"}, 0, ""},
        {"HTTPS without a state directory", {"--state-dir", noDir}, 1,
         "vantrel-sarv: cannot make " + noDir + " (--state-dir)\n"},
        {"the tunnel without a state directory", {"--http", "--tunnel", "--state-dir", noDir}, 1,
         "vantrel-sarv: cannot make " + noDir + " (--state-dir)\n"},
        {"a rotating token without a state directory", {"--http", "--token-rotate", "--state-dir", noDir}, 1,
         "vantrel-sarv: cannot make " + noDir + " (--state-dir)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server(run(c.args));
        EXPECT_EQ(server.wait(), c.code) << server.log();
        EXPECT_NE(server.log().find(c.message), std::string::npos) << server.log();
    }
}

TEST_F(Main, ListingTouchesNoStateDirectory) {
    ServerProcess server(run({"--list"}));
    EXPECT_EQ(server.wait(), 0) << server.log();
    EXPECT_FALSE(vs_test::exists(home.path() + "/.local"));
}

TEST_F(Main, WithoutAStateDirectoryPlainHttpRunsForThisRunOnly) {
    vs_test::TempDir tmp;
    vs_test::writeText(tmp.path() + "/file", "x");
    const std::string port = vs_test::freeLoopbackPort();
    ServerProcess server(run({"--http", "--state-dir", tmp.path() + "/file/state", "--port", port}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("vantrel-sarv: warning: cannot make " + tmp.path() +
                                "/file/state (--state-dir); no max-rates.json or settings.json\n"),
              std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("listening on http://127.0.0.1:" + port + "/"), std::string::npos);
}

TEST_F(Main, AStateDirectoryOthersCanWriteIsRefusedAndLeftAlone) {
    vs_test::TempDir tmp;
    const std::string shared = tmp.path() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ServerProcess server(run({"--state-dir", shared}));
    EXPECT_EQ(server.wait(), 1);
    EXPECT_NE(server.log().find("vantrel-sarv: state directory " + shared +
                                " is writable by others (mode 0777) (--state-dir)\n"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(modeOf(shared), 0777u);
    EXPECT_FALSE(vs_test::exists(shared + "/cert.pem"));
}

// A token file that is there but cannot be read must not let the server run
// open, nor be replaced.
TEST_F(Main, AnUnreadableTokenFileEndsStartUpAndStaysAsItIs) {
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((state + "/lan-token").c_str(), 0700), 0);
    ServerProcess server(run({"--http", "--token-rotate", "--state-dir", state}));
    EXPECT_EQ(server.wait(), 1);
    EXPECT_NE(server.log().find("vantrel-sarv: cannot read " + state + "/lan-token: a directory\n"), std::string::npos)
        << server.log();
    struct stat st {};
    ASSERT_EQ(::stat((state + "/lan-token").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A token file that is a link is refused as every state file is: linked to
// the process's environment it would have made that text the token.
TEST_F(Main, ATokenFileThatIsALinkEndsStartUpAndStaysAsItIs) {
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/proc/self/environ", (state + "/lan-token").c_str()), 0);
    ServerProcess server(run({"--http", "--token-rotate", "--state-dir", state}));
    EXPECT_EQ(server.wait(), 1);
    EXPECT_NE(server.log().find("vantrel-sarv: cannot read " + state + "/lan-token: a symbolic link\n"),
              std::string::npos)
        << server.log();
    char target[64] = {};
    ASSERT_GT(::readlink((state + "/lan-token").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/proc/self/environ");
}

// A state directory on a full disk (a small tmpfs, filled, in a mount and
// network namespace of the run's own): the program says so and serves with a
// password for this run.
TEST_F(Main, AFullDiskIsNamedAsTheReasonAFileCannotBeKept) {
    if (::system("unshare -m -n true 2>/dev/null") != 0) GTEST_SKIP() << "no mount and network namespace";
    vs_test::TempDir tmp;
    const std::string disk = tmp.path() + "/disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    ServerRun r = run({"--http", "--state-dir", disk + "/state"});
    r.argv.insert(r.argv.begin(),
                  {"/usr/bin/unshare", "-m", "-n", "/bin/sh", "-c",
                   "ip link set lo up && mount -t tmpfs -o size=16k,mode=0700 tmpfs '" + disk + "' && mkdir -m 0700 '" + disk +
                       "/state' && (dd if=/dev/zero of='" + disk + "/fill' bs=1k 2>/dev/null; true) && exec \"$0\" \"$@\""});
    ServerProcess server(r);
    ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
    EXPECT_NE(server.log().find("vantrel-sarv: admin: cannot write " + disk +
                                "/state/admin-password: No space left on device; the admin password is for this "
                                "run only\n"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(Main, TokensAreHiddenFromTheProcessListAndKeptOutOfSettings) {
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    const std::string port = vs_test::freeLoopbackPort();
    ServerProcess server(
        run({"--http", "--state-dir", state, "--port", port, "--token", "abc", "--tunnel-token", "xyz"}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    std::string cmdline = readText("/proc/" + std::to_string(server.pid()) + "/cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    EXPECT_NE(cmdline.find("--token *** --tunnel-token ***"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("abc"), std::string::npos);
    EXPECT_EQ(cmdline.find("xyz"), std::string::npos);
    // The banner carries the LAN token for the operator.
    EXPECT_NE(server.log().find("listening on http://127.0.0.1:" + port + "/#token=abc"), std::string::npos);
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_EQ(readText(state + "/settings.json").find("abc"), std::string::npos);
}

// Alone in its namespace the built-in responder publishes the name at once
// (no interface to probe on yet), and the certificate is made for it.
TEST_F(Main, ALongMdnsNameStillGivesACertificate) {
    if (::geteuid() != 0 || shell("unshare -n true && echo ok") != "ok\n") {
        GTEST_SKIP() << "needs unshare with network namespaces (root)";
    }
    vs_test::TempDir tmp;
    const std::string name(59, 'm');
    ServerProcess server(runInNamespace({"--state-dir", tmp.path(), "--mdns-name", name, "--port", "18576"}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    EXPECT_NE(server.log().find("vantrel-sarv: mDNS: no Avahi daemon; the built-in responder publishes " + name +
                                ".local\n"),
              std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("vantrel-sarv: on this network: https://" + name + ".local:18576/"), std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0);
    const std::string text = shell("openssl x509 -noout -text -in " + tmp.path() + "/cert.pem");
    EXPECT_NE(text.find("DNS:" + name + ".local, "), std::string::npos) << text;
    EXPECT_EQ(text.find("CN = " + name), std::string::npos);
}

// Host name and interfaces of the test's own making, in namespaces that end
// with the run.
TEST_F(Main, ANewHostNameOrInterfaceAddressGivesANewPair) {
    if (::geteuid() != 0 || shell("unshare -u -n true && echo ok") != "ok\n") {
        GTEST_SKIP() << "needs unshare with UTS and network namespaces (root)";
    }
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    const auto start = [&](const std::string& hostName, const std::string& address) {
        std::string script = "printf %s '" + hostName + "' >/proc/sys/kernel/hostname && ip link set lo up";
        if (!address.empty()) {
            script += " && ip link add eth0 type veth peer name eth0p && ip link set eth0p up && ip link set eth0 up"
                      " && ip addr add " + address + " dev eth0";
        }
        ServerRun r = run({"--state-dir", state, "--no-mdns"});
        r.argv.insert(r.argv.begin(), {"/usr/bin/unshare", "-u", "-n", "/bin/sh", "-c", script + " && exec \"$0\" \"$@\""});
        ServerProcess server(r);
        EXPECT_TRUE(server.waitFor(kServing)) << server.log();
        EXPECT_EQ(server.stop(), 0);
        return server.log().find("made a self-signed certificate") != std::string::npos;
    };
    EXPECT_TRUE(start("a,IP:1.2.3.4", ""));
    const std::string text = shell("openssl x509 -noout -text -in " + state + "/cert.pem");
    EXPECT_NE(text.find("DNS:a,IP:1.2.3.4, DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(start("a,IP:1.2.3.4", ""));
    EXPECT_TRUE(start("a,IP:1.2.3.4", "192.0.2.44/24"));
    EXPECT_NE(shell("openssl x509 -noout -text -in " + state + "/cert.pem").find("IP Address:192.0.2.44"),
              std::string::npos);
    EXPECT_FALSE(start("a,IP:1.2.3.4", ""));  // an address that went away is no reason
    EXPECT_TRUE(start("other", ""));
}

}  // namespace
