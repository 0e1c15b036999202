// Which URLs the logo client fetches, what it sends as host, port and path,
// and where redirects lead.
#include <gtest/gtest.h>

#include "server/logos/HttpsUrl.h"

namespace sarv {
namespace {

// Splits URLs into the host, port and path used for the request, and resolves redirect locations
// against the target they came from. redirectUrl only builds a URL string; whether it may be
// fetched is decided when splitHttpsUrl reads that string, so each redirect has to pass through
// the split again.
TEST(HttpsUrl, SplitsOrRefuses) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    } const cases[] = {
        {"HTTPS://Logos.Example.ORG/a/B.png", true, "logos.example.org", "443", "/a/B.png"},
        {"https://x@127.0.0.1/", true, "127.0.0.1", "443", "/"},  // refused later by its address
        {"https://user:pw@a@img.example.org/x", true, "img.example.org", "443", "/x"},
        {"https://img.example.org:8443/x", true, "img.example.org", "8443", "/x"},
        {"https://img.example.org:/x", true, "img.example.org", "443", "/x"},
        {"https://img.example.org:443", true, "img.example.org", "443", "/"},
        {"https://img.example.org?q=1", true, "img.example.org", "443", "/?q=1"},
        {"https://img.example.org/a b.png#frag", true, "img.example.org", "443", "/a%20b.png"},
        {"https://img.example.org#frag", true, "img.example.org", "443", "/"},
        {"http://img.example.org/x", false, "", "", ""},
        {"ftp://img.example.org/x", false, "", "", ""},
        {"https://[::1]/x", false, "", "", ""},
        {"https:///x", false, "", "", ""},
        {"https://img.example.org:65536/x", false, "", "", ""},
        {"https://img.example.org:0443x/x", false, "", "", ""},
        {"https://img.example.org:-1/x", false, "", "", ""},
        {"https://img_example.org/x", false, "", "", ""},
        {"https://img.example.org/\x01", false, "", "", ""},
        {"https://img.example.org/caf\xc3\xa9", false, "", "", ""},
        {"https://img.example.org/a\tb", false, "", "", ""},
    };
    for (const Case& c : cases) {
        HttpsTarget t;
        // A wrong verdict ends the test here, as the fields below mean something only after a
        // successful split.
        ASSERT_EQ(splitHttpsUrl(c.url, &t), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
}

TEST(HttpsUrl, RedirectTargets) {
    // The query in this path shows what a relative location keeps: "b.png" replaces everything
    // after the last slash, query included, giving /img/b.png, while "?y=2" keeps /img/a.png and
    // replaces only the query.
    const HttpsTarget from{"img.example.org", "443", "/img/a.png?x=1"};
    // A port other than 443 has to be carried into the new URL, or the redirect would lead to a
    // different server; 443 is left out.
    const HttpsTarget from8443{"img.example.org", "8443", "/img/a.png?x=1"};
    const HttpsTarget noSlash{"img.example.org", "443", "a"};
    struct Case {
        const HttpsTarget* from;
        const char* location;
        const char* next;
    } const cases[] = {
        {&from, "b.png", "https://img.example.org/img/b.png"},
        {&from8443, "b.png", "https://img.example.org:8443/img/b.png"},
        {&from, "/root.png", "https://img.example.org/root.png"},
        {&from, "?y=2", "https://img.example.org/img/a.png?y=2"},
        {&from, "//cdn.example.net/c.png", "https://cdn.example.net/c.png"},
        {&from, "HTTPS://cdn.example.net/c.png", "HTTPS://cdn.example.net/c.png"},
        {&from, "http://cdn.example.net/c.png", "http://cdn.example.net/c.png"},
        {&noSlash, "b.png", "https://img.example.orgb.png"},
    };
    // A location with its own scheme comes back unchanged, even in capitals, and one starting with
    // // takes only https from the old target.
    for (const Case& c : cases) EXPECT_EQ(redirectUrl(*c.from, c.location), c.next) << c.location;
    // The http:// target is refused when it is split again.
    HttpsTarget t;
    EXPECT_FALSE(splitHttpsUrl(redirectUrl(from, "http://cdn.example.net/c.png"), &t));
}

}  // namespace
}  // namespace sarv
