// The web server's HTTP answers end to end, with curl over loopback: the
// security headers of pages, ETags, "/sarv.json", the ban and Host checks,
// and the web root's bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "server/web/CurlAnswer.h"
#include "server/web/HarnessProcess.h"

namespace sarv::test {
namespace {

// Starts the real server on a throwaway web root, sends it curl requests and compares status,
// headers, body and sometimes the log with what is expected. The fixture builds the files first,
// start() adds them to the server's options, and url() gives the quoted address that each test
// joins to curl's options. Ban lists and symbolic links are put in place before the server starts.
// A test that needs other options stops the running server before it starts the next one, and
// TearDown() checks that the fixture's server ended cleanly.
constexpr const char* kChromeLinux =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
// Chrome's string above also holds "Safari/", yet the two browsers are expected to get different
// policies, so the word "Safari" alone cannot decide the choice.
constexpr const char* kSafariMac =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
    "Safari/605.1.15";
// This one has "Safari/" but no "Version/", unlike the Mac string, and must still get
// "require-corp".
constexpr const char* kFirefoxIphone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "FxiOS/121.0 Mobile/15E148 Safari/605.1.15";

// The mode is set with chmod after writing, so the umask of the test run does not change it; the
// scripts rely on this for their 0755.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is changed or a server reads it.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A web root with pages, a script, a style sheet, a sub-directory, files a
// careless server would run, and a secret beside it (outside the root).
class WebRoot {
public:
    WebRoot() {
        // The root is one level below the temporary directory, so "../secret.txt" seen from the
        // root is exactly the file written last here.
        root = dir.path() + "/www";
        std::filesystem::create_directories(root + "/sub");
        std::filesystem::create_directories(root + "/bare");
        // The two index pages have different titles, so a body shows which of them was served.
        writeFile(root + "/index.html", "<!doctype html><title>root</title>\n");
        writeFile(root + "/app.js", "console.log('app');\n");
        writeFile(root + "/style.css", "body{}\n");
        writeFile(root + "/sub/index.html", "<!doctype html><title>sub</title>\n");
        writeFile(root + "/bare/note.txt", "a directory without index.html\n");
        // The script computes its number: only a run prints "RAN-42", while its source holds
        // "RAN-%d". A server that sends the source as plain text therefore does not trip the check
        // for "RAN-42". The Perl and PHP files work the same way.
        writeFile(root + "/run.cgi",
                  "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nRAN-%d\\n' $((6*7))\n", 0755);
        writeFile(root + "/run.pl",
                  "#!/usr/bin/perl\nprint \"Content-Type: text/plain\\n\\nRAN-\", 6*7, \"\\n\";\n", 0755);
        writeFile(root + "/run.php", "<?php echo 'RAN-' . (6*7); ?>\n", 0755);
        writeFile(dir.path() + "/secret.txt", "SECRET-OUTSIDE-THE-ROOT\n");
    }
    vs_test::TempDir dir;
    std::string root;
};

class HttpChecks : public ::testing::Test {
protected:
    // googletest calls this even when SetUp() skipped the test, and some tests have stopped the
    // server themselves by then, so stopCleanly() has to return "" for a harness that never ran or
    // is already down.
    void TearDown() override { EXPECT_EQ(harness.stopCleanly(), ""); }
    // A skip raised in SetUp() keeps the test body from running, so no server is started without
    // the emulated library.
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }
    // Takes the options by value, so adding the web root leaves the caller's list alone. It may be
    // called again in one test once harness.stop() has returned.
    void start(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--webroot", web.root});
        ASSERT_TRUE(harness.start(args)) << harness.log();
    }
    // The single quotes keep a path as written when it is joined into curl's command string, such
    // as the backslash in "/..\secret.txt". A path holding a single quote would end the quoting
    // early.
    std::string url(const std::string& path) const { return "'" + harness.url(path) + "'"; }

    // Declared before the harness, so it is built first and destroyed last: the files outlive the
    // process that serves them.
    WebRoot web;
    HarnessProcess harness;
};

TEST_F(HttpChecks, PagesCarryTheIsolationHeadersForTheirBrowser) {
    start();
    struct Case {
        const char* what;
        std::string agent;  // curl's -A; an empty one sends no User-Agent
        const char* policy;
    };
    // The case without a User-Agent shows that "credentialless" is what an unknown client gets,
    // and "require-corp" is the exception.
    const Case cases[] = {
        {"Chrome on Linux", kChromeLinux, "credentialless"},
        {"Safari on macOS", kSafariMac, "require-corp"},
        {"Firefox on an iPhone", kFirefoxIphone, "require-corp"},
        {"no User-Agent", "", "credentialless"},
    };
    for (const Case& c : cases) {
        // "/" and "/sub/" go through the directory's index, the other two name a file directly;
        // the headers must be the same either way.
        for (const char* path : {"/", "/index.html", "/app.js", "/sub/"}) {
            SCOPED_TRACE(std::string(c.what) + " " + path);
            // For the empty agent the "User-Agent:" header with no value makes curl leave the
            // header out, so the server sees none at all.
            const CurlAnswer a =
                curl("-A '" + c.agent + "' " + (c.agent.empty() ? "-H 'User-Agent:' " : "") + url(path));
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.header("Cross-Origin-Opener-Policy"), "same-origin");
            EXPECT_EQ(a.header("Cross-Origin-Resource-Policy"), "same-origin");
            EXPECT_EQ(a.header("Cross-Origin-Embedder-Policy"), c.policy);
            // The policy depends on the agent, so a cache must not hand one browser's copy to
            // another.
            EXPECT_EQ(a.header("Vary"), "User-Agent");
            EXPECT_EQ(a.header("Cache-Control"), "no-cache");
            EXPECT_FALSE(a.header("Etag").empty());
        }
    }
    // Other files: CivetWeb's own answer with the two same-origin lines and no-cache.
    const CurlAnswer css = curl(url("/style.css"));
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(css.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(css.header("Cache-Control"), "no-cache");
    EXPECT_FALSE(css.has("Cross-Origin-Embedder-Policy"));
    // The loop above looked at headers only; this shows that "/sub/" brings its own index and not
    // the root's.
    EXPECT_EQ(curl(url("/sub/")).body, "<!doctype html><title>sub</title>\n");
}

TEST_F(HttpChecks, ETagThenNotModified) {
    start();
    // A made-up agent with just "Safari/" and "Version/" is enough for "require-corp", as the 304
    // below confirms.
    const CurlAnswer first = curl("-A 'x Safari/1 Version/1' " + url("/"));
    ASSERT_EQ(first.status, 200);
    const std::string etag = first.header("Etag");
    // The tag includes its quotes, so index 1, changed further down, is the first character inside
    // them.
    ASSERT_EQ(etag.front(), '"');
    EXPECT_EQ(first.body, "<!doctype html><title>root</title>\n");

    const CurlAnswer again = curl("-A 'x Safari/1 Version/1' -H 'If-None-Match: " + etag + "' " + url("/"));
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("Etag"), etag);
    EXPECT_EQ(again.header("Cache-Control"), "no-cache");
    EXPECT_EQ(again.header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(again.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(again.header("Cross-Origin-Embedder-Policy"), "require-corp");
    EXPECT_EQ(again.header("Vary"), "User-Agent");

    std::string other = etag;
    // Swaps one character and keeps length and quotes: a tag starting "0a becomes "1a, and one
    // starting "7a becomes "0a. The result always differs from the real tag.
    other[1] = other[1] == '0' ? '1' : '0';
    // The second value is a list that contains the right tag. It too gets the whole page, so a 304
    // is expected only when the header is the one tag and nothing else.
    for (const std::string& presented : {other, etag + ", \"x\""}) {
        const CurlAnswer whole = curl("-H 'If-None-Match: " + presented + "' " + url("/"));
        EXPECT_EQ(whole.status, 200) << presented;
        EXPECT_EQ(whole.body, "<!doctype html><title>root</title>\n") << presented;
    }
    // No -A here, so curl's own agent is sent and the policy is "credentialless" again, this time
    // on a HEAD request.
    const CurlAnswer head = curl("-I " + url("/index.html"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Cross-Origin-Embedder-Policy"), "credentialless");
    EXPECT_EQ(head.body, "");
}

TEST_F(HttpChecks, ServerJsonBodyAndHeaders) {
    // The margin 16.4 is reported as the whole number 16, and of the token only the fact that
    // there is one.
    start({"--token", "s3cret", "--max-margin", "16.4"});
    const CurlAnswer a = curl(url("/sarv.json"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body,
              "{\"ws\":\"/iq\",\"token\":true,\"server\":\"vantrel-sarv 3.15.2-48\",\"max_margin\":16}");
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Cache-Control"), "no-cache");
    EXPECT_EQ(a.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
    const CurlAnswer head = curl("-I " + url("/sarv.json"));
    EXPECT_EQ(head.status, 200);
    // HEAD must announce the length that GET would send, though no body follows.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(a.body.size()));
    EXPECT_EQ(head.body, "");
    // Through the tunnel the tunnel origin's answer: no token, quality 10.
    ASSERT_EQ(harness.stop(), 0);
    HarnessProcess tunnel;
    ASSERT_TRUE(tunnel.start({"--webroot", web.root, "--tunnel", "--token", "s3cret"})) << tunnel.log();
    // Built by hand because the fixture's url() points at the first server, not at this one.
    const std::string through = "-H 'CF-Connecting-IP: 203.0.113.9' '" + tunnel.url("/sarv.json") + "'";
    EXPECT_EQ(curl(through).body,
              "{\"ws\":\"/iq\",\"token\":false,\"server\":\"vantrel-sarv 3.15.2-48\",\"max_margin\":10}");
    // The same server asked without the tunnel's header treats the caller as local: the token is
    // needed, and the margin is 20, as no --max-margin was given.
    EXPECT_EQ(curl("'" + tunnel.url("/sarv.json") + "'").body,
              "{\"ws\":\"/iq\",\"token\":true,\"server\":\"vantrel-sarv 3.15.2-48\",\"max_margin\":20}");
    // TearDown() knows only the fixture's harness, so this second server is checked here.
    EXPECT_EQ(tunnel.stopCleanly(), "");
}

TEST_F(HttpChecks, BlockedAddressesGetTheShort403) {
    vs_test::TempDir state;
    // Both entries have "until" 0 and the first must still be refused, so 0 does not mean a ban
    // that has run out. The loopback entry is there to show that it has no effect.
    writeFile(state.path() + "/bans.json",
              "{\"bans\":[{\"ip\":\"203.0.113.9\",\"until\":0},{\"ip\":\"127.0.0.1\",\"until\":0}]}\n");
    // Without --tunnel the client header would not count, and the requests below would come from
    // loopback.
    start({"--state-dir", state.path(), "--tunnel"});
    const std::string banned = "-H 'CF-Connecting-IP: 203.0.113.9' ";
    const CurlAnswer refused = curl(banned + url("/"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "This address is blocked from this server.\n");
    // The literal 42 ties the text to the Content-Length checked next: 41 characters and the
    // newline.
    EXPECT_EQ(refused.body.size(), 42u);
    EXPECT_EQ(refused.header("Content-Length"), "42");
    EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused.header("Cache-Control"), "no-store");
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_EQ(curl("-I " + banned + url("/sarv.json")).status, 403);
    EXPECT_EQ(curl("-I " + banned + url("/sarv.json")).body, "");
    // The same page upgrading to the WebSocket is refused before any session.
    EXPECT_EQ(curl(banned +
                   "-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                   "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' " +
                   url("/iq"))
                  .status,
              403);
    // Loopback itself is never banned, and "/admin..." stays reachable.
    EXPECT_EQ(curl(url("/")).status, 200);
    EXPECT_NE(curl(banned + url("/admin/")).status, 403);
    // The exemption goes by the prefix "/admin", with no slash needed after it.
    EXPECT_NE(curl(banned + url("/administrator")).status, 403);
    // Another client through the tunnel's side is not.
    EXPECT_EQ(curl("-H 'CF-Connecting-IP: 203.0.113.10' " + url("/")).status, 200);
}

// Cases that came from faults found.

// "CF-Connecting-IP" names the client only from the tunnel's side while the
// tunnel runs: from anyone else (here loopback with no tunnel) it is a header
// like any other. Through the running tunnel, a value that is no address is
// refused, not a client that no ban can ever hold.
TEST_F(HttpChecks, TheTunnelsClientHeaderIsBelievedOnlyFromTheRunningTunnel) {
    vs_test::TempDir state;
    writeFile(state.path() + "/bans.json", "{\"bans\":[{\"ip\":\"203.0.113.9\",\"until\":0}]}\n");
    start({"--state-dir", state.path()});
    struct Case {
        const char* value;
        int status;
    };
    // Even the banned address gets 200 here, because the client counts as loopback whatever the
    // header says.
    const Case noTunnel[] = {{"203.0.113.9", 200}, {"10.0.0.5, 1.1.1.1", 200}, {"not an address", 200}};
    for (const Case& c : noTunnel) {
        EXPECT_EQ(curl("-H 'CF-Connecting-IP: " + std::string(c.value) + "' " + url("/")).status, c.status) << c.value;
    }
    ASSERT_EQ(harness.stop(), 0);

    start({"--state-dir", state.path(), "--tunnel"});
    const Case throughTunnel[] = {
        {"203.0.113.9", 403},       {" 203.0.113.9 ", 403},  {"[2001:db8::1]", 200}, {"203.0.113.10", 200},
        {"10.0.0.5, 1.1.1.1", 400}, {"not an address", 400}, {"203.0.113.9x", 400},
    };
    for (const Case& c : throughTunnel) {
        SCOPED_TRACE(c.value);
        for (const char* path : {"/", "/sarv.json", "/admin/"}) {
            const CurlAnswer a = curl("-H 'CF-Connecting-IP: " + std::string(c.value) + "' " + url(path));
            // "/admin..." is no page of this harness (404), and a blocked
            // address still reaches it; one that is no address does not.
            const int expected = std::string(path) == "/admin/" && c.status != 400 ? 404 : c.status;
            EXPECT_EQ(a.status, expected) << path;
            if (c.status == 400) {
                EXPECT_EQ(a.body, "The tunnel named no client address.\n") << path;
            }
        }
    }
    // A page upgrading with a value that is no address never gets a session.
    const std::string upgrade =
        "-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
        "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' ";
    EXPECT_EQ(curl(upgrade + "-H 'CF-Connecting-IP: 10.0.0.5, 1.1.1.1' " + url("/iq")).status, 400);
    // A session would have logged this text, so its absence shows that the upgrade stopped before
    // one began.
    EXPECT_EQ(harness.log().find(": connected from "), std::string::npos) << harness.log();
}

// A symbolic link inside the web root leads nowhere outside it: not to a
// file, not to a directory, not as a directory's index. Links that stay
// inside are served.
TEST_F(HttpChecks, LinksOutOfTheWebRootAreNotFollowed) {
    const std::string outside = web.dir.path() + "/outside";
    std::filesystem::create_directories(outside);
    // Both files carry the same marker as secret.txt, so one search of the body finds a leak from
    // any of them.
    writeFile(outside + "/note.txt", "SECRET-OUTSIDE-THE-ROOT\n");
    writeFile(outside + "/index.html", "SECRET-OUTSIDE-THE-ROOT\n");
    std::filesystem::create_directories(web.root + "/linkedindex");
    // The order is that of symlink(): what the link points to, then where it is made. A relative
    // target counts from the link's own directory, so "../secret.txt" leaves the root while "sub"
    // stays in it.
    const struct {
        std::string target;
        std::string name;
    } links[] = {
        {web.dir.path() + "/secret.txt", web.root + "/secret.txt"},
        {"../secret.txt", web.root + "/relative.txt"},
        {"/etc/passwd", web.root + "/passwd"},
        {outside, web.root + "/outdir"},
        {outside + "/index.html", web.root + "/linkedindex/index.html"},
        {outside + "/note.txt", web.root + "/app-link.js"},
        {web.root + "/index.html", web.root + "/inside.html"},
        {"sub", web.root + "/subagain"},
    };
    for (const auto& l : links) ASSERT_EQ(::symlink(l.target.c_str(), l.name.c_str()), 0) << l.name;
    start();
    const char* refused[] = {"/secret.txt", "/relative.txt", "/passwd", "/outdir/note.txt", "/outdir/",
                             "/outdir",     "/linkedindex/", "/app-link.js", "/outdir/index.html",
                             "/outdir/../outdir/note.txt"};
    for (const char* path : refused) {
        // Without --path-as-is curl would shorten "/outdir/../outdir/note.txt" itself, and the
        // server would never see the dots.
        const CurlAnswer a = curl("--path-as-is " + url(path));
        EXPECT_EQ(a.body.find("SECRET-OUTSIDE-THE-ROOT"), std::string::npos) << path;
        // The marker is not in /etc/passwd, so its "root:" entry is looked for instead. The root
        // page's title has no colon and cannot match.
        EXPECT_EQ(a.body.find("root:"), std::string::npos) << path;
        EXPECT_EQ(a.status, 404) << path;
    }
    const CurlAnswer inside = curl(url("/inside.html"));
    EXPECT_EQ(inside.status, 200);
    EXPECT_EQ(inside.body, "<!doctype html><title>root</title>\n");
    EXPECT_EQ(curl(url("/subagain/")).body, "<!doctype html><title>sub</title>\n");
    // An ordinary file is still served, so the 404s above do not come from a server that refuses
    // everything.
    EXPECT_EQ(curl(url("/style.css")).status, 200);
}

TEST_F(HttpChecks, HostNamesOverPlainHttp) {
    // The one name "radio.lan" also brings "radio" and "radio.local" in the table below.
    // "proxy.example." is given with a final dot and must match without it.
    start({"--host-name", "radio.lan", "--mdns-name", "vantrel.local", "--allow-host", "proxy.example.",
           "--tunnel", "--tunnel-name", "calm-river.trycloudflare.com"});
    struct Case {
        // The whole curl argument is kept, not just the name, because "Host;" is how curl sends
        // the header with an empty value, while "Host:" removes it.
        std::string hostHeader;  // curl -H argument
        int status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:8073", 200},
        {"Host: [::1]:8073", 200},
        {"Host: ::1", 200},
        {"Host: localhost:8073", 200},
        {"Host: LOCALHOST", 200},
        {"Host: app.localhost", 200},
        {"Host: [fe80::1%eth0]:8073", 200},
        {"Host: radio.lan", 200},
        {"Host: radio", 200},
        {"Host: radio.local", 200},
        {"Host: RADIO.LOCAL.", 200},
        {"Host: vantrel.local:8073", 200},
        {"Host: proxy.example", 200},
        {"Host: [::1]x", 421},
        {"Host: [::1", 421},
        {"Host: other.local", 421},
        {"Host;", 421},                               // an empty value
        {"Host: calm-river.trycloudflare.com", 421},  // not through the tunnel
    };
    for (const Case& c : cases) {
        const CurlAnswer a = curl("-H '" + c.hostHeader + "' " + url("/sarv.json"));
        EXPECT_EQ(a.status, c.status) << c.hostHeader;
        if (c.status == 421) {
            EXPECT_EQ(a.body,
                      "This server does not answer for that host name (vantrel-sarv --allow-host NAME adds "
                      "one).\n");
            EXPECT_EQ(a.header("Connection"), "close");
        }
    }
    EXPECT_EQ(curl("-I -H 'Host: other.local' " + url("/")).body, "");
    // The tunnel's name was refused in the table; with the client header that marks a request from
    // the tunnel, the same name is accepted.
    EXPECT_EQ(
        curl("-H 'CF-Connecting-IP: 203.0.113.9' -H 'Host: calm-river.trycloudflare.com' " + url("/")).status,
        200);
    // No Host header at all (HTTP/1.0) is accepted.
    EXPECT_EQ(curl("-0 -H 'Host:' " + url("/sarv.json")).status, 200);
    // Many refusals in a row log one line.
    const std::string log = harness.log();
    // If the first and the last match are at the same place, the line occurs once, although six
    // requests above were refused. The check that it was found at all comes first, since two
    // failed searches would also be equal.
    const std::string line = "refused (421; --allow-host adds a name)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST_F(HttpChecks, NothingOutsideTheWebRootIsServedOrRun) {
    start();
    // %2e, %2f and %5c stand for dot, slash and backslash. "%252e" becomes "%2e" after one
    // decoding, so it would climb out only if the server decoded twice, and "%00" tries to cut the
    // name short after "index.html".
    const char* probes[] = {
        "/../secret.txt",         "/%2e%2e/secret.txt",    "/%2e%2e%2fsecret.txt",
        "/sub/../../secret.txt",  "/..%2f..%2fsecret.txt", "/..\\secret.txt",
        "/%5c..%5csecret.txt",    "/index.html%00.js",     "/sub/..%5c..%5csecret.txt",
        "/%252e%252e/secret.txt",
    };
    for (const char* probe : probes) {
        const CurlAnswer a = curl("--path-as-is " + url(probe));
        EXPECT_EQ(a.body.find("SECRET-OUTSIDE-THE-ROOT"), std::string::npos) << probe;
        // An empty body would pass the search above, so some HTTP status must have come back as
        // well.
        EXPECT_NE(a.status, 0) << probe;
    }
    for (const char* script : {"/run.cgi", "/run.pl", "/run.php"}) {
        const CurlAnswer a = curl(url(script));
        EXPECT_EQ(a.body.find("RAN-42"), std::string::npos) << script << ": " << a.body;
    }
    // A directory without a trailing slash, or without index.html, is CivetWeb's to answer.
    EXPECT_NE(curl(url("/bare/")).status, 200);
    EXPECT_NE(curl(url("/sub")).status, 200);

    // PUT and DELETE change nothing.
    const std::string before = readWholeFile(web.root + "/index.html");
    // Any refusal from 400 up will do; what counts is the state of the files on disk, compared
    // below.
    EXPECT_GE(curl("-X PUT --data 'overwritten' " + url("/index.html")).status, 400);
    EXPECT_GE(curl("-X PUT --data 'new' " + url("/new.txt")).status, 400);
    EXPECT_GE(curl("-X DELETE " + url("/app.js")).status, 400);
    EXPECT_EQ(readWholeFile(web.root + "/index.html"), before);
    EXPECT_FALSE(std::filesystem::exists(web.root + "/new.txt"));
    EXPECT_TRUE(std::filesystem::exists(web.root + "/app.js"));
    // Asks for exit code 0 after all these requests, with the log shown if it is another.
    EXPECT_EQ(harness.stop(), 0) << harness.log();
}

}  // namespace
}  // namespace sarv::test
