// The web server's rules as tables: Host names, Origins, the listening
// text, the embedder policy per browser and the tunnel test; and its start
// and stop in this process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/admin/AdminPage.h"
#include "server/hub/HubFakes.h"
#include "server/net/TunnelPeer.h"
#include "server/session/PeerSocket.h"
#include "server/web/CurlAnswer.h"
#include "server/web/WebServer.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

TEST(HostAllowed, AcceptsAddressesLocalhostAndTheGivenNames) {
    const std::vector<std::string> names = {"",      ".",           "proxy.example.", "radio.lan",
                                            "radio", "radio.local", "vantrel.local"};
    struct Case {
        const char* host;  // null: no Host header
        bool allowed;
    };
    const Case cases[] = {
        {nullptr, true},
        {"127.0.0.1:8073", true},
        {"127.0.0.1", true},
        {"[::1]:8073", true},
        {"[::1]", true},
        {"::1", true},
        {"[fe80::1%eth0]:8073", true},
        {"localhost:8073", true},
        {"LOCALHOST", true},
        {"app.localhost", true},
        {"localhost.", true},
        {"radio.lan", true},
        {"RADIO.LOCAL.", true},
        {"proxy.example", true},
        {"proxy.example.:80", true},
        {"vantrel.local:8073", true},
        {"", false},
        {".", false},
        {":8073", false},
        {"[::1]x", false},
        {"[::1", false},
        {"[radio.lan]", false},
        {"other.local", false},
        {"evil-localhost", false},
        {"localhost.evil", false},
        {".localhost", false},
        {"radio.lan.evil", false},
        {"300.1.1.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebServer::hostAllowed(c.host, names), c.allowed) << (c.host ? c.host : "(none)");
    }
    EXPECT_FALSE(WebServer::hostAllowed("anything", {}));
}

TEST(OriginMatches, ComparesTheOriginsHostAndPortWithHostOrForwardedHost) {
    struct Case {
        const char* origin;
        const char* host;
        const char* forwarded;
        bool matches;
    };
    const Case cases[] = {
        {"https://radio.local:8073", "radio.local:8073", nullptr, true},
        {"https://radio.local:8073", "RADIO.LOCAL:8073", nullptr, true},
        {"https://radio.local:8073", "radio.local:8074", nullptr, false},
        {"https://radio.local:8073", "radio.local", nullptr, false},
        {"https://calm.trycloudflare.com", "127.0.0.1:8073", "calm.trycloudflare.com", true},
        {"https://calm.trycloudflare.com", nullptr, nullptr, false},
        {"null", "radio.local:8073", nullptr, false},
        {"radio.local:8073", "radio.local:8073", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebServer::originMatches(c.origin, c.host, c.forwarded), c.matches)
            << c.origin << " / " << (c.host ? c.host : "-");
    }
}

TEST(ListeningPorts, BracketsIpv6AndMarksTls) {
    EXPECT_EQ(WebServer::listeningPorts("0.0.0.0", "8073", true), "0.0.0.0:8073s");
    EXPECT_EQ(WebServer::listeningPorts("::", "9000", false), "[::]:9000");
    EXPECT_EQ(WebServer::listeningPorts("::", "9000", true), "[::]:9000s");
    EXPECT_EQ(WebServer::listeningPorts("", "8073", false), ":8073");
}

TEST(EmbedderPolicy, RequireCorpOnlyWhereCredentiallessIsUnknown) {
    struct Case {
        const char* agent;
        const char* policy;
    };
    const Case cases[] = {
        {nullptr, "credentialless"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
         "Safari/605.1.15",
         "require-corp"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36",
         "credentialless"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "CriOS/120.0 Mobile/15E148 Safari/604.1",
         "require-corp"},
        {"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Version/17.2 Mobile/15E148 "
         "Safari/604.1",
         "require-corp"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Mobile/15E148",
         "require-corp"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "credentialless"},
        {"Mozilla/5.0 (Macintosh) Version/17.0 Safari/605.1.15 Edg/120.0", "credentialless"},
        {"mozilla/5.0 (iphone)", "credentialless"},  // matching keeps case
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(WebServer::embedderPolicyFor(c.agent), c.policy) << (c.agent ? c.agent : "(none)");
    }
}

TEST(TunnelRoute, PeerAddressHeaderAndFlag) {
    // The header is believed only from the tunnel's side while the tunnel
    // runs; the route and the client address then follow from what is.
    struct Case {
        const char* remote;
        const char* cf;
        const char* tunnelPeer;
        bool tunnelRuns;
        bool tunnelOn;
        bool fromPeer;
        bool through;
        const char* client;
    };
    const Case cases[] = {
        {"127.0.0.1", "203.0.113.9", "", true, true, true, true, "203.0.113.9"},
        {"127.0.0.1", "203.0.113.9", "", true, false, true, false, "203.0.113.9"},
        {"127.0.0.1", "203.0.113.9", "", false, true, true, false, "127.0.0.1"},
        {"127.0.0.1", "", "", true, true, true, false, "127.0.0.1"},
        {"::1", "203.0.113.9", "", true, true, true, true, "203.0.113.9"},
        {"::ffff:127.0.0.5", "203.0.113.9", "", true, true, true, true, "203.0.113.9"},
        {"192.0.2.4", "203.0.113.9", "", true, true, false, false, "192.0.2.4"},
        {"::ffff:10.0.0.2", "203.0.113.9", "10.0.0.2", true, true, true, true, "203.0.113.9"},
        {"::ffff:10.0.0.2", "203.0.113.9", "10.0.0.2", false, true, true, false, "::ffff:10.0.0.2"},
        {"127.0.0.1", "203.0.113.9", "10.0.0.2", true, true, false, false, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " " + c.cf + " peer '" + c.tunnelPeer + "'" +
                     (c.tunnelRuns ? " running" : " not running"));
        const std::string believed = believedConnectingIp(c.remote, c.cf, c.tunnelPeer, c.tunnelRuns);
        const TunnelRoute route = tunnelRoute(c.remote, believed, c.tunnelPeer, c.tunnelOn);
        EXPECT_EQ(route.fromTunnelPeer, c.fromPeer);
        EXPECT_EQ(route.throughTunnel, c.through);
        EXPECT_EQ(clientAddressText(c.remote, believed, c.tunnelPeer), c.client);
    }
}

// A server on loopback at a port the system picks.
WebServer::Config loopbackConfig() {
    WebServer::Config config;
    config.bindAddress = "127.0.0.1";
    config.port = "0";
    return config;
}

TEST(WebServerLifecycle, StartFailsOnAPortInUseAndStopIsHarmlessAnyTime) {
    test::HubRig rig;
    rig.build(Options{});
    {
        WebServer never(*rig.hub);
        never.stop();  // never started: nothing happens, also on destruction
    }
    // Hold a port.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busyPort = std::to_string(ntohs(address.sin_port));

    WebServer web(*rig.hub);
    WebServer::Config config;
    config.bindAddress = "127.0.0.1";
    config.port = busyPort;
    std::string error;
    EXPECT_FALSE(web.start(config, &error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + busyPort);
    EXPECT_EQ(web.port(), 0);

    config.port = "0";
    ASSERT_TRUE(web.start(config, &error)) << error;
    EXPECT_GT(web.port(), 0);
    ASSERT_TRUE(web.start(config, nullptr));  // a restart
    web.stop();
    web.stop();
    EXPECT_EQ(web.port(), 0);
    close(holder);
}

// A WebSocket frame leaves in two sends (header, then payload): a connection
// that let Nagle's algorithm hold the second would stall every message until
// the page's delayed ACK.
TEST(WebServerLifecycle, ConnectionsSendSmallSegmentsAtOnce) {
    test::HubRig rig;
    rig.build(Options{});
    WebServer web(*rig.hub);
    WebServer::Config config = loopbackConfig();
    std::string error;
    ASSERT_TRUE(web.start(config, &error)) << error;
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(web.port()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Nothing signals that the server has accepted the connection.
    int server = -1;
    for (int i = 0; i < 3000 && server < 0; ++i) {
        server = findPeerSocket("127.0.0.1", ntohs(address.sin_port), web.port());
        if (server < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(server, 0);
    int noDelay = 0;
    length = sizeof noDelay;
    ASSERT_EQ(getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    close(client);
    web.stop();
}

// One answer to "GET /sarv.json" on a connection of its own: the whole
// reply, or "" when the server could not be reached.
std::string answerOf(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /sarv.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    return reply;
}

// The "Date" header of an answer in seconds since the epoch; -1 when it has
// none or not in the form HTTP gives it ("Sat, 19 Dec 2026 11:20:33 GMT").
int64_t dateOf(const std::string& reply) {
    const size_t at = reply.find("\r\nDate: ");
    if (at == std::string::npos) return -1;
    const size_t from = at + 8, end = reply.find("\r\n", from);
    if (end == std::string::npos) return -1;
    const std::string text = reply.substr(from, end - from);
    std::tm tm{};
    const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (rest == nullptr || *rest != '\0') return -1;
    return static_cast<int64_t>(timegm(&tm));
}

// Workers answering at once each date their answer themselves: CivetWeb's
// default makes the "Date" through gmtime's one static buffer, which they
// overwrite under each other (the thread sanitizer reported it on the real
// program under a burst of connections).
TEST(WebServerLifecycle, AnswersGivenAtOnceEachCarryTheirOwnDate) {
    test::HubRig rig;
    rig.build(Options{});
    WebServer web(*rig.hub);
    WebServer::Config config = loopbackConfig();
    std::string error;
    ASSERT_TRUE(web.start(config, &error)) << error;
    constexpr int kPages = 8, kAnswersEach = 40;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    std::vector<std::vector<std::string>> replies(kPages);
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&, p] {
            for (int k = 0; k < kAnswersEach; ++k) replies[p].push_back(answerOf(web.port()));
        });
    }
    for (std::thread& t : pages) t.join();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    web.stop();
    for (const std::vector<std::string>& page : replies) {
        for (const std::string& reply : page) {
            ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
            const int64_t date = dateOf(reply);
            EXPECT_GE(date, before) << reply;
            EXPECT_LE(date, after) << reply;
        }
    }
}

TEST(AdminRouting, TheAdminPageGetsItsPathsAndTheClientsLabel) {
    test::HubRig rig;
    rig.build(Options{});
    vs_test::TempDir root;
    std::filesystem::create_directories(root.path() + "/admin");
    std::ofstream(root.path() + "/admin/index.html") << "not the admin page\n";
    AdminPage admin("abcd-efgh-jkmn", AdminHooks{});
    WebServer web(*rig.hub);
    WebServer::Config config;
    config.bindAddress = "::";  // [::]:port, IPv6 only
    config.port = "0";
    config.webRoot = root.path();
    config.admin = &admin;
    std::string error;
    ASSERT_TRUE(web.start(config, &error)) << error;
    const std::string base = "http://[::1]:" + std::to_string(web.port());
    EXPECT_EQ(test::curl("'" + base + "/admin'").status, 302);
    const test::CurlAnswer served = test::curl("'" + base + "/admin/'");
    EXPECT_EQ(served.status, 200);
    EXPECT_NE(served.body.find("<title>Vantrel Server admin</title>"), std::string::npos);
    EXPECT_EQ(test::curl("'" + base + "/administrator.html'").status, 404);  // not the admin page's path
    // The client is named by its address, or through the running tunnel by
    // the address the tunnel gives: each is a label of its own in the failure
    // records. With no tunnel running the header names nobody.
    const auto login = [&](const std::string& extra, const char* password = "wrong") {
        return test::curl("-X POST -H 'Content-Type: application/json' -H 'Origin: " + base +
                          "' -H 'Host: [::1]:" + std::to_string(web.port()) + "' " + extra +
                          " --data '{\"password\":\"" + password + "\"}' '" + base + "/admin/api/login'")
            .status;
    };
    EXPECT_EQ(login("-H 'CF-Connecting-IP: 203.0.113.7'"), 403);
    EXPECT_EQ(admin.failureLabelCount(), 1u);
    EXPECT_EQ(login("-H 'CF-Connecting-IP: 203.0.113.8'"), 403);
    EXPECT_EQ(admin.failureLabelCount(), 1u);  // the peer's own label, twice
    web.setTunnelNameProvider([] { return std::string("calm-river.trycloudflare.com"); });
    EXPECT_EQ(login("-H 'CF-Connecting-IP: 203.0.113.7'"), 403);
    EXPECT_EQ(admin.failureLabelCount(), 2u);
    EXPECT_EQ(login("-H 'CF-Connecting-IP:  203.0.113.7 '"), 403);  // the same address, spelled otherwise
    EXPECT_EQ(admin.failureLabelCount(), 2u);
    EXPECT_EQ(login("-H 'CF-Connecting-IP: 10.0.0.5, 1.1.1.1'"), 400);
    EXPECT_EQ(admin.failureLabelCount(), 2u);
    // Wrong passwords from many tunnel clients within a second: the
    // administrator on this network still signs in.
    const std::string flood = R"(
import http.client, sys
port, base = int(sys.argv[1]), sys.argv[2]
for n in range(30):
    c = http.client.HTTPConnection("::1", port)
    c.request("POST", "/admin/api/login", b'{"password":"wrong"}',
              {"Content-Type": "application/json", "Origin": base, "Host": "[::1]:%d" % port,
               "CF-Connecting-IP": "198.51.100.%d" % n})
    print(c.getresponse().status)
)";
    const std::string script = root.path() + "/flood.py";
    std::ofstream(script) << flood;
    const test::CommandResult flooded =
        test::runCommand("/usr/bin/python3 " + script + " " + std::to_string(web.port()) + " " + base);
    ASSERT_EQ(flooded.code, 0) << flooded.out;
    // (A machine too slow to send eleven within a second shows no 429: the
    // check below then proves less, and the sign-in tests hold the rule.)
    if (flooded.out.find("429") == std::string::npos) std::printf("the flood met no limit\n");
    EXPECT_EQ(login("", "abcd-efgh-jkmn"), 200);
    web.setTunnelNameProvider({});
    web.stop();

    // Without an admin page "/admin/" is a page like any other.
    config.admin = nullptr;
    ASSERT_TRUE(web.start(config, &error)) << error;
    const test::CurlAnswer page = test::curl("'http://[::1]:" + std::to_string(web.port()) + "/admin/'");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "not the admin page\n");
    EXPECT_EQ(page.header("Cross-Origin-Embedder-Policy"), "credentialless");
}

// The admin page's API and the WebSocket judge a page's Origin by one rule:
// an Origin that names the Host (or the X-Forwarded-Host) is this site's page.
// They differ only where the request carries no Origin: a WebSocket of a
// program that is no browser is let in, an admin change never.
TEST(SameSiteOrigin, TheAdminApiAndTheWebSocketAgreeOnEveryOrigin) {
    test::HubRig rig;
    rig.build(Options{});
    vs_test::TempDir root;
    AdminPage admin("abcd-efgh-jkmn", AdminHooks{});
    WebServer web(*rig.hub);
    WebServer::Config config = loopbackConfig();
    config.webRoot = root.path();
    config.admin = &admin;
    std::string error;
    ASSERT_TRUE(web.start(config, &error)) << error;
    const std::string port = std::to_string(web.port());
    // Per case: the admin API's status for a sign-out, then the status line
    // of a WebSocket upgrade, each sent with the same three headers.
    const std::string client = R"(
import http.client, socket, sys
port, origin, host, forwarded = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
headers = {"Content-Type": "application/json", "Host": host}
if origin != "-": headers["Origin"] = origin
if forwarded != "-": headers["X-Forwarded-Host"] = forwarded
c = http.client.HTTPConnection("127.0.0.1", port)
c.request("POST", "/admin/api/logout", b"{}", headers)
admin = c.getresponse().status
s = socket.create_connection(("127.0.0.1", port))
lines = ["GET /iq HTTP/1.1", "Upgrade: websocket", "Connection: Upgrade",
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
lines += ["%s: %s" % kv for kv in headers.items() if kv[0] != "Content-Type"]
s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
answer = b""
while b"\r\n" not in answer:
    piece = s.recv(256)
    if not piece: break
    answer += piece
print(admin, answer.split(b" ")[1].decode())
)";
    const std::string script = root.path() + "/origin.py";
    std::ofstream(script) << client;
    struct Case {
        const char* name;
        std::string origin, host, forwarded;  // "-": the header is not sent
        const char* statuses;                 // admin API, then WebSocket
    };
    const std::string self = "127.0.0.1:" + port;
    const std::vector<Case> cases = {
        {"this site's page", "http://" + self, self, "-", "200 101"},
        {"the host in capitals", "http://LOCALHOST:" + port, "localhost:" + port, "-", "200 101"},
        {"named by the proxy", "https://calm.trycloudflare.com", self, "calm.trycloudflare.com", "200 101"},
        {"another port of this host", "http://127.0.0.1:1", self, "-", "403 403"},
        {"another site", "https://elsewhere.example", self, "-", "403 403"},
        {"a sandboxed page", "null", self, "-", "403 403"},
        {"no scheme", self, self, "-", "403 403"},
        {"no Origin", "-", self, "-", "403 101"},
    };
    for (const Case& c : cases) {
        const test::CommandResult run = test::runCommand("/usr/bin/python3 " + script + " " + port + " '" +
                                                         c.origin + "' '" + c.host + "' '" + c.forwarded + "'");
        ASSERT_EQ(run.code, 0) << c.name << ": " << run.out;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.statuses) << c.name;
    }
    web.stop();
}

}  // namespace
}  // namespace sarv
