// The real program serving: HTTPS with the certificate it made, "/sarv.json"
// and the station-logo endpoint through curl, TLS versions through openssl
// s_client, a page over wss with python3-websockets on the emulated RSP1A,
// and the ways start-up fails once the web server is asked to listen.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/net/HostName.h"
#include "server/startup/ServerProcess.h"
#include "server/web/CurlAnswer.h"
#include "server/web/TestCertificates.h"
#include "support/TempDir.h"

namespace {

using sarv::test::CommandResult;
using sarv::test::curl;
using sarv::test::CurlAnswer;
using sarv::test::runCommand;
using vs_test::ServerProcess;
using vs_test::ServerRun;

constexpr const char* kServing = "vantrel-sarv: IQ quality up to ";
constexpr const char* kSerial = "1000AB1234";

// A socket listening on every address at a port the system chose; the port
// is free for the server once it is closed, taken while it is open.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    const std::string& port() const { return port_; }

private:
    int fd_ = -1;
    std::string port_;
};

std::string freePort() {
    Listener listener;
    return listener.port();
}

class Serving : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
            GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
        }
    }
    // mDNS off: these runs share the machine's network. One emulated RSP1A.
    ServerRun run(std::vector<std::string> args) const {
        args.insert(args.begin(), {vs_test::serverBinary(), "--no-mdns", "--state-dir", state});
        ServerRun r;
        r.argv = std::move(args);
        r.home = tmp.path();
        r.extraEnv = {std::string("VS_FAKE_USB=RSP1A:") + kSerial};
        return r;
    }
    CommandResult sClient(const std::string& port, const std::string& how) const {
        return runCommand("openssl s_client -connect 127.0.0.1:" + port + " " + how + " -CAfile '" + state +
                          "/cert.pem' -verify_return_error </dev/null");
    }

    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
};

TEST_F(Serving, ServesHttpsWithItsOwnCertificateAndStopsWithAPageConnected) {
    const std::string port = freePort();
    ServerProcess server(run({"--port", port}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    const std::string base = "--cacert '" + state + "/cert.pem' 'https://localhost:" + port;

    const CurlAnswer json = curl(base + "/sarv.json'");
    EXPECT_EQ(json.status, 200) << server.log();
    EXPECT_EQ(json.body.rfind("{\"ws\":\"/iq\"", 0), 0u) << json.body;
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    const CurlAnswer head = curl("-I " + base + "/sarv.json'");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), json.header("Content-Length"));
    const CurlAnswer page = curl(base + "/'");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cross-Origin-Opener-Policy"), "same-origin");
    // The station-logo endpoint is there: a query it cannot use is refused.
    EXPECT_EQ(curl(base + "/api/stationlogo?pi=zz'").status, 400);

    // TLS 1.2 and 1.3 verify for the name and the address; 1.1 is refused
    // even by a client that allows it.
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        for (const char* check : {"-verify_hostname localhost", "-verify_ip 127.0.0.1"}) {
            const CommandResult r = sClient(port, std::string(version) + " " + check);
            EXPECT_EQ(r.code, 0) << version << " " << check << "\n" << r.out;
            EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
        }
    }
    const CommandResult old = sClient(port, "-tls1_1 -cipher DEFAULT@SECLEVEL=0");
    EXPECT_NE(old.code, 0) << old.out;
    EXPECT_NE(old.out.find("Cipher is (NONE)"), std::string::npos) << old.out;

    // A page that says hello gets the devices with the RSP1A and stays
    // connected; SIGTERM ends its connection, and the server stops cleanly.
    FILE* pageRun = ::popen(("/usr/bin/python3 " VS_SOURCE_DIR "/tests/server/startup/clients/page.py " +
                             port + " '" + state + "/cert.pem' " + kSerial + " 2>&1")
                                .c_str(),
                            "r");
    ASSERT_NE(pageRun, nullptr);
    std::string pageOut;
    char line[4096];
    while (pageOut.find("ready\n") == std::string::npos &&
           std::fgets(line, sizeof line, pageRun) != nullptr) {
        pageOut += line;
    }
    EXPECT_NE(pageOut.find("ready\n"), std::string::npos) << pageOut << "\n" << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    while (std::fgets(line, sizeof line, pageRun) != nullptr) pageOut += line;
    EXPECT_EQ(::pclose(pageRun), 0) << pageOut;
    EXPECT_NE(pageOut.find("closed "), std::string::npos) << pageOut;
    const std::string& log = server.log();
    EXPECT_EQ(log.substr(log.size() - 23), "vantrel-sarv: stopping\n") << log;
}

// HEAD gets the headers GET would, Content-Length included, and no body,
// from every kind of answer the program writes: its own JSON, the admin page,
// the logo endpoint's refusal, a file of the web root, and the request
// checks' refusal of a foreign Host.
TEST_F(Serving, HeadGetsEveryAnswersHeadersWithoutItsBody) {
    const std::string port = freePort();
    ServerProcess server(run({"--port", port, "--http"}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    struct Case {
        const char* what;
        std::string args;
        int status;
    };
    const std::string base = "'http://127.0.0.1:" + port;
    const std::vector<Case> cases = {
        {"the server's JSON", base + "/sarv.json'", 200},
        {"the admin page", base + "/admin/'", 200},
        {"the logo endpoint's refusal", base + "/api/stationlogo?pi=zz'", 400},
        {"a file of the web root", base + "/'", 200},
        {"a foreign Host", "-H 'Host: elsewhere.example' " + base + "/sarv.json'", 421},
    };
    for (const Case& c : cases) {
        const CurlAnswer get = curl(c.args);
        const CurlAnswer head = curl("-I " + c.args);
        EXPECT_EQ(get.status, c.status) << c.what << "\n" << server.log();
        EXPECT_FALSE(get.body.empty()) << c.what;
        EXPECT_EQ(head.status, c.status) << c.what;
        EXPECT_EQ(head.body, "") << c.what;
        EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length")) << c.what;
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << c.what;
    }
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(Serving, WithoutLogosTheEndpointIsNotThere) {
    const std::string port = freePort();
    ServerProcess server(run({"--port", port, "--http", "--no-logos"}));
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    const std::string base = "'http://127.0.0.1:" + port;
    EXPECT_EQ(curl(base + "/api/stationlogo?pi=zz'").status, 404);
    EXPECT_EQ(curl(base + "/sarv.json'").status, 200);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

// Over plain HTTP the Host must name this server: the names start-up hands
// the web server (this host's, the published mDNS name, --allow-host) pass.
// Alone in a network namespace with loopback only, the built-in responder
// publishes the name at once; curl runs in the server's namespace.
TEST_F(Serving, PlainHttpAnswersTheNamesStartUpGaveTheWebServer) {
    if (::geteuid() != 0 || runCommand("unshare -n true").code != 0) {
        GTEST_SKIP() << "needs unshare with network namespaces (root)";
    }
    const std::string port = freePort();
    ServerRun r = run({"--http", "--port", port, "--allow-host", "extra.example"});
    r.argv.erase(r.argv.begin() + 1);  // mDNS on: nothing outside the namespace hears it
    r.argv.insert(r.argv.end(), {"--mdns-name", "sarvtest"});
    r.argv.insert(r.argv.begin(),
                  {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""});
    r.extraEnv.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + tmp.path() + "/no-bus");
    ServerProcess server(r);
    ASSERT_TRUE(server.waitFor(kServing)) << server.log();
    ASSERT_NE(server.log().find("vantrel-sarv: on this network: http://sarvtest.local:" + port + "/"),
              std::string::npos)
        << server.log();
    const std::string inNamespace = "nsenter -t " + std::to_string(server.pid()) + " -n ";
    const auto statusThere = [&](const std::string& host) {
        const CommandResult answer =
            runCommand(inNamespace + "curl -s -o /dev/null -w '%{http_code}' -H 'Host: " + host +
                       "' 'http://127.0.0.1:" + port + "/sarv.json'");
        return std::atoi(answer.out.c_str());
    };
    struct Case {
        std::string host;
        int status;
    };
    std::vector<Case> cases = {
        {"sarvtest.local:" + port, 200}, {"SARVTEST.LOCAL", 200},      {"extra.example:" + port, 200},
        {"localhost:" + port, 200},      {"other.local:" + port, 421}, {"sarvtest:" + port, 421},
    };
    const std::string host = sarv::hostName();
    if (!host.empty() && host != "sarvtest") cases.push_back({host + ":" + port, 200});
    for (const Case& c : cases) EXPECT_EQ(statusThere(c.host), c.status) << c.host << "\n" << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(Serving, StartUpEndsWhenTheWebServerCannotListen) {
    sarv::test::TestCertificates certs;
    ASSERT_TRUE(certs.make()) << certs.error;
    Listener taken;
    ASSERT_FALSE(taken.port().empty());
    const std::string port = freePort();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in the log, in this order
    };
    const Case cases[] = {
        {"a key that does not match its certificate",
         {"--port", port, "--cert", certs.cert, "--key", certs.strangerKey},
         {"vantrel-sarv: cannot use the certificate " + certs.cert + " / key " + certs.strangerKey + "\n",
          "vantrel-sarv: cannot listen on 0.0.0.0:" + port + "s\n"}},
        {"a port in use",
         {"--port", taken.port(), "--http"},
         {"vantrel-sarv: cannot listen on 0.0.0.0:" + taken.port() + "\n"}},
        {"a port in use over HTTPS",
         {"--port", taken.port(), "--bind", "127.0.0.1"},
         {"vantrel-sarv: cannot listen on 127.0.0.1:" + taken.port() + "s\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server(run(c.args));
        EXPECT_EQ(server.wait(), 1) << server.log();
        std::size_t at = 0;
        for (const std::string& text : c.lines) {
            const std::size_t found = server.log().find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << server.log();
            if (found != std::string::npos) at = found + text.size();
        }
        EXPECT_EQ(server.log().find("listening on"), std::string::npos) << server.log();
    }
}

}  // namespace
