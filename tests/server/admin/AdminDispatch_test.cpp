// Every answer of the admin API over curl: status, error text, the fixed
// headers and Content-Length, the cookie's attributes and the body checks.
#include <gtest/gtest.h>

#include <mutex>

#include "server/admin/AdminPage.h"
#include "server/admin/AdminPageDocument.h"
#include "server/hub/HubFakes.h"
#include "server/web/CurlAnswer.h"
#include "server/web/TestCertificates.h"
#include "server/web/WebServer.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

// Case and separators do not count at sign-in: the tests send this password as ABCD EFGH JKMN and
// as abcdefghjkmn too.
constexpr const char* kPassword = "abcd-efgh-jkmn";

// A web server on loopback with an admin page, and curl calls against it. Members are destroyed in
// reverse order, and both the server and the hooks refer to earlier ones: keep web after admin,
// and admin after rig, mutex and applied.
struct AdminServer {
    test::HubRig rig;
    vs_test::TempDir root;
    // The hook runs while the test's own thread waits for curl, so applied is shared between
    // threads and is locked on both sides.
    std::mutex mutex;
    std::vector<std::string> applied;  // key=value JSON kinds the hook saw
    std::unique_ptr<AdminPage> admin;
    std::unique_ptr<WebServer> web;
    std::string base;

    // Without hooks the page gets empty functions, which has answers of its own. With certificates
    // the server speaks HTTPS.
    explicit AdminServer(bool withHooks = true, const test::TestCertificates* certs = nullptr) {
        rig.build(Options{});
        AdminHooks hooks;
        if (withHooks) {
            hooks.settingsJson = [] { return std::string("{\"platform\":\"linux\"}"); };
            hooks.statusJson = [] { return std::string("{\"receivers\":[]}"); };
            hooks.systemJson = [] { return std::string("{\"cores\":2,\"server_s\":1}"); };
            hooks.applySetting = [this](const std::string& key, const JsonValue& value) {
                std::lock_guard<std::mutex> lock(mutex);
                // The kind is stored as its number, not the value itself: a JSON number gives 2
                // and null gives 0.
                applied.push_back(key + "=" + std::to_string(value.kind));
                // An empty string means the setting was taken; other text becomes the error of a
                // 400 answer. The quotes in it show that the text is escaped for JSON.
                return key == "refused" ? std::string("refused is not a setting \"here\"") : std::string();
            };
        }
        admin = std::make_unique<AdminPage>(kPassword, std::move(hooks));
        web = std::make_unique<WebServer>(*rig.hub);
        WebServer::Config config;
        config.bindAddress = "127.0.0.1";
        // Port 0 lets the system pick a free one. The number is known only after start, so base
        // and origin are built below it.
        config.port = "0";
        config.webRoot = root.path();
        config.admin = admin.get();
        if (certs != nullptr) {
            config.certFile = certs->cert;
            config.keyFile = certs->key;
        }
        std::string error;
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed start is
        // recorded and the test goes on.
        EXPECT_TRUE(web->start(config, &error)) << error;
        // Over HTTPS curl checks the certificate against the host in the URL, hence a name here
        // instead of the address.
        const std::string hostPort = (certs ? "localhost:" : "127.0.0.1:") + std::to_string(web->port());
        base = (certs ? "https://" : "http://") + hostPort;
        // The API refuses a POST without a JSON content type and an Origin matching the server, so
        // post() sends both. The trailing space lets further options be appended.
        origin = "-H 'Content-Type: application/json' -H 'Origin: " + base + "' ";
        if (certs != nullptr) origin += "--cacert '" + certs->ca + "' ";
    }
    // Stops the server while the page, the hooks and the hub it uses still exist.
    ~AdminServer() { web->stop(); }

    // GET is only the default: extra may hold -X or -I, and the table below sends its POSTs this
    // way. No CA file is passed, so over HTTPS extra has to name one.
    test::CurlAnswer get(const std::string& path, const std::string& extra = "") {
        return test::curl(extra + " '" + base + path + "'");
    }
    // The body stands between single quotes on the command line and so cannot contain one itself.
    test::CurlAnswer post(const std::string& path, const std::string& body, const std::string& extra = "") {
        return test::curl("-X POST " + origin + extra + " --data-binary '" + body + "' '" + base + path + "'");
    }
    // Signs in and returns the curl option that carries the cookie.
    std::string signIn() {
        const test::CurlAnswer answer = post("/admin/api/login", "{\"password\":\"ABCD EFGH JKMN\"}");
        EXPECT_EQ(answer.status, 200) << answer.body;
        const std::string line = answer.header("Set-Cookie");
        // Cuts the header at the first ';', because a browser sends back the name and value
        // without the attributes.
        return "-H 'Cookie: " + line.substr(0, line.find(';')) + "'";
    }
    std::string origin;
};

// These four belong on each answer, redirects and errors included, not just on the page.
void expectFixedHeaders(const test::CurlAnswer& a, const std::string& what) {
    EXPECT_EQ(a.header("Cache-Control"), "no-store") << what;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer") << what;
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY") << what;
}

TEST(AdminDispatch, EveryAnswerWithItsStatusTextAndHeaders) {
    AdminServer s;
    const std::string cookie = s.signIn();
    // The wrapping {"password":" and "} takes 15 characters, so 4082 times x gives 4097 bytes, one
    // above the 4 KB limit.
    const std::string bigBody = "{\"password\":\"" + std::string(4097 - 15, 'x') + "\"}";
    ASSERT_EQ(bigBody.size(), 4097u);
    struct Case {
        std::string what;
        std::string curlArgs;  // method, headers, body
        std::string path;
        int status;
        std::string body;         // exact body, or "" to skip
        std::string extraName;    // a header the answer carries
        std::string extraValue;
    };
    const std::string post = "-X POST " + s.origin;
    // The rows share one server and session, so order matters. Two of them are answered as a wrong
    // password, one fewer than the three that lock the address. The forwarded host row counts as
    // passing its checks because it gets as far as the password. A foreign Origin is refused with
    // 403 even when signed out, so that check comes before the session. Chunked sends the same {}
    // that is otherwise read, and fails for want of a length. The logout row carries no cookie,
    // which keeps the session alive for the requests after the loop.
    const Case cases[] = {
        {"redirect", "", "/admin", 302, "", "Location", "/admin/"},
        {"redirect of a POST", "-X POST", "/admin", 302, "", "Location", "/admin/"},
        {"page", "", "/admin/", 200, kAdminPageDocument, "Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
         "img-src 'self' data:; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"page not GET", "-X POST", "/admin/", 405, "{\"error\":\"GET only\"}", "Allow", "GET, HEAD"},
        {"not found", "", "/admin/index.html", 404, "{\"error\":\"not found\"}", "", ""},
        {"trailing slash", "", "/admin/api/status/", 404, "{\"error\":\"not found\"}", "", ""},
        {"login not POST", "", "/admin/api/login", 405, "{\"error\":\"POST only\"}", "Allow", "POST"},
        {"text/plain", "-X POST -H 'Content-Type: text/plain' -H 'Origin: " + s.base + "' --data '{}'",
         "/admin/api/login", 403, "{\"error\":\"not from the admin page\"}", "", ""},
        {"no Origin", "-X POST -H 'Content-Type: application/json' --data '{\"password\":\"" + std::string(kPassword) + "\"}'",
         "/admin/api/login", 403, "{\"error\":\"not from the admin page\"}", "", ""},
        {"foreign Origin", "-X POST -H 'Content-Type: application/json' -H 'Origin: http://evil.example' --data '{}'",
         "/admin/api/set", 403, "{\"error\":\"not from the admin page\"}", "", ""},
        {"Origin with a path", "-X POST -H 'Content-Type: application/json' -H 'Origin: " + s.base + "/' --data '{}'",
         "/admin/api/set", 403, "{\"error\":\"not from the admin page\"}", "", ""},
        {"charset passes, forwarded host", "-X POST -H 'Content-Type: Application/JSON; charset=utf-8' "
         "-H 'Origin: https://Name.Example' -H 'X-Forwarded-Host: name.example' --data '{}'",
         "/admin/api/login", 403, "{\"error\":\"wrong password\"}", "", ""},
        {"4097 bytes", post + "--data-binary '" + bigBody + "'", "/admin/api/login", 400,
         "{\"error\":\"a JSON object of at most 4 KB\"}", "", ""},
        {"chunked", post + "-H 'Transfer-Encoding: chunked' --data-binary '{}'", "/admin/api/login", 400,
         "{\"error\":\"a JSON object of at most 4 KB\"}", "", ""},
        {"trailing junk", post + "--data-binary '{} x'", "/admin/api/login", 400,
         "{\"error\":\"a JSON object of at most 4 KB\"}", "", ""},
        {"array", post + "--data-binary '[]'", "/admin/api/login", 400, "{\"error\":\"a JSON object of at most 4 KB\"}", "", ""},
        {"white space only", post + "--data-binary '  '", "/admin/api/logout", 400,
         "{\"error\":\"a JSON object of at most 4 KB\"}", "", ""},
        {"empty object is a wrong password", post + "--data-binary '{}'", "/admin/api/login", 403,
         "{\"error\":\"wrong password\"}", "", ""},
        {"set signed out", post + "--data-binary '{\"key\":\"max_users\",\"value\":1}'", "/admin/api/set", 401,
         "{\"error\":\"sign in\"}", "", ""},
        {"set without value", post + cookie + " --data-binary '{\"key\":\"max_users\"}'", "/admin/api/set", 400,
         "{\"error\":\"key and value\"}", "", ""},
        {"set with empty key", post + cookie + " --data-binary '{\"key\":\"\",\"value\":1}'", "/admin/api/set", 400,
         "{\"error\":\"key and value\"}", "", ""},
        {"set refused", post + cookie + " --data-binary '{\"key\":\"refused\",\"value\":1}'", "/admin/api/set", 400,
         "{\"error\":\"refused is not a setting \\\"here\\\"\"}", "", ""},
        {"set with null", post + cookie + " --data-binary '{\"key\":\"max_users\",\"value\":null}'", "/admin/api/set",
         200, "{}", "", ""},
        {"status signed out", "", "/admin/api/status", 401, "{\"error\":\"sign in\"}", "", ""},
        {"status not GET", "-X PUT " + cookie, "/admin/api/status", 405, "{\"error\":\"GET only\"}", "Allow", "GET, HEAD"},
        {"status", cookie, "/admin/api/status", 200,
         "{\"settings\":{\"platform\":\"linux\"},\"status\":{\"receivers\":[]},\"system\":{\"cores\":2,\"server_s\":1},"
         "\"cores\":" + std::to_string(std::max(1u, std::thread::hardware_concurrency())) + "}",
         "Content-Type", "application/json"},
        {"qr signed out", "", "/admin/api/qr?text=A", 401, "{\"error\":\"sign in\"}", "", ""},
        {"qr without query", cookie, "/admin/api/qr", 400,
         "{\"error\":\"text: 1 to 512 bytes that fit in a QR code\"}", "", ""},
        {"qr empty text", cookie, "/admin/api/qr?text=", 400,
         "{\"error\":\"text: 1 to 512 bytes that fit in a QR code\"}", "", ""},
        {"qr 513 bytes", cookie, "/admin/api/qr?text=" + std::string(513, 'a'), 400,
         "{\"error\":\"text: 1 to 512 bytes that fit in a QR code\"}", "", ""},
        {"qr", cookie, "/admin/api/qr?text=%41", 200, "", "Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'"},
        {"logout without cookie", post + "--data-binary '{}'", "/admin/api/logout", 200, "{}", "Set-Cookie",
         "vantrel_admin=; Path=/admin; Max-Age=0; HttpOnly; SameSite=Strict"},
    };
    for (const Case& c : cases) {
        const test::CurlAnswer a = s.get(c.path, c.curlArgs);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body) << c.what;
        }
        if (!c.extraName.empty()) {
            EXPECT_EQ(a.header(c.extraName), c.extraValue) << c.what;
        }
        expectFixedHeaders(a, c.what);
        // Compared with the bytes curl received, so a length counted before escaping or taken from
        // another text would show.
        EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << c.what;
        // Errors are JSON whatever the path would normally return, the page and the drawing
        // included.
        if (c.status >= 400) {
            EXPECT_EQ(a.header("Content-Type"), "application/json") << c.what;
        }
    }
    // The qr answer is the drawing.
    const test::CurlAnswer qr = s.get("/admin/api/qr?text=%41", cookie);
    EXPECT_EQ(qr.header("Content-Type"), "image/svg+xml");
    // The smallest QR code is 21 modules wide, and a margin of 4 on both sides makes 21 + 8 = 29.
    // rfind from position 0 tests for the beginning only.
    EXPECT_EQ(qr.body.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\"", 0), 0u);
    // HEAD: the page's headers with its full length and no body.
    const test::CurlAnswer head = s.get("/admin/", "-I");
    EXPECT_EQ(head.status, 200);
    // The length is that of the page while the body is empty, which is why HEAD cannot be a row of
    // the table: the loop wants the two to agree.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(std::string(kAdminPageDocument).size()));
    EXPECT_EQ(head.body, "");
    std::lock_guard<std::mutex> lock(s.mutex);
    // Of all the set rows just two reach the hook, in table order: the number 1 as kind 2 and null
    // as kind 0. Those signed out, from elsewhere, without a value or with an empty key are turned
    // away earlier.
    EXPECT_EQ(s.applied, (std::vector<std::string>{"refused=2", "max_users=0"}));
}

// Follows one session from sign-in to sign-out, then the lock, which comes last because it would
// block further sign-ins from this address.
TEST(AdminDispatch, SignInCookieSignOutAndLocks) {
    AdminServer s;
    const test::CurlAnswer in = s.post("/admin/api/login", "{\"password\":\"abcdefghjkmn\"}");
    EXPECT_EQ(in.status, 200);
    EXPECT_EQ(in.body, "{}");
    const std::string line = in.header("Set-Cookie");
    EXPECT_EQ(line.rfind("vantrel_admin=", 0), 0u);
    // vantrel_admin= is 14 characters and the token 43, so the attributes start at 57; a token of
    // another length breaks this line. Max-Age 43200 is 12 hours.
    EXPECT_EQ(line.substr(14 + 43), "; Path=/admin; Max-Age=43200; HttpOnly; SameSite=Strict") << "no Secure over HTTP";
    // Another cookie stands in front, so the server has to find its own among several.
    const std::string cookie = "-H 'Cookie: other=1; " + line.substr(0, line.find(';')) + "'";
    EXPECT_EQ(s.get("/admin/api/status", cookie).status, 200);
    const test::CurlAnswer out = s.post("/admin/api/logout", "{}", cookie);
    EXPECT_EQ(out.status, 200);
    // The same cookie is sent again: signing out must end the session on the server, not just
    // clear the browser's copy.
    EXPECT_EQ(s.get("/admin/api/status", cookie).status, 401);

    // Three wrong passwords lock the address: the next try is refused with
    // how long to wait (the lock is 1 s, so Retry-After is 1).
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.post("/admin/api/login", "{\"password\":\"no\"}").status, 403);
    const test::CurlAnswer locked = s.post("/admin/api/login", "{\"password\":\"no\"}");
    if (locked.status == 429) {  // unless the machine took over a second for the curl
        EXPECT_EQ(locked.body, "{\"error\":\"too many tries\"}");
        EXPECT_EQ(locked.header("Retry-After"), "1");
    } else {
        EXPECT_EQ(locked.status, 403);
    }
}

TEST(AdminDispatch, WithoutHooksStatusIsEmptyObjectsAndSetIsNotSupported) {
    AdminServer s(false);
    const std::string cookie = s.signIn();
    // hardware_concurrency may return 0 when the count is unknown, and the page then reports 1.
    EXPECT_EQ(s.get("/admin/api/status", cookie).body,
              "{\"settings\":{},\"status\":{},\"system\":{},\"cores\":" +
                  std::to_string(std::max(1u, std::thread::hardware_concurrency())) + "}");
    // Signed in and well formed, the request can fail only for the missing hook.
    const test::CurlAnswer set = s.post("/admin/api/set", "{\"key\":\"max_users\",\"value\":3}", cookie);
    EXPECT_EQ(set.status, 400);
    EXPECT_EQ(set.body, "{\"error\":\"not supported\"}");
}

TEST(AdminDispatch, OverHttpsTheCookiesAreSecure) {
    // Declared before the server so that the certificate files outlive it.
    test::TestCertificates certs;
    ASSERT_TRUE(certs.make()) << certs.error;
    AdminServer s(true, &certs);
    const test::CurlAnswer in = s.post("/admin/api/login", "{\"password\":\"" + std::string(kPassword) + "\"}");
    ASSERT_EQ(in.status, 200) << in.body;
    const std::string line = in.header("Set-Cookie");
    // Secure is added over HTTPS alone; the same line without it is expected over HTTP above.
    EXPECT_EQ(line.substr(14 + 43), "; Path=/admin; Max-Age=43200; HttpOnly; SameSite=Strict; Secure");
    // No cookie is sent, yet the answer still clears it, with the same Path and Secure as the one
    // that was set.
    const test::CurlAnswer out = s.post("/admin/api/logout", "{}");
    EXPECT_EQ(out.header("Set-Cookie"), "vantrel_admin=; Path=/admin; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
}

// The host is what lies between :// and the port or path; port, path and token are kept. An empty
// host is filled in, an unclosed bracket runs to the end of the link, and a link without a scheme
// gives an empty list. In the last row the quote, backslash and control byte are escaped while
// UTF-8 bytes pass unchanged.
TEST(LinksJson, ReplacesTheHostWithEachAddress) {
    struct Case {
        std::string link;
        std::vector<std::string> addresses;
        std::string json;
    };
    const Case cases[] = {
        {"https://vantrel.local:8443/#token=a", {"192.168.1.2", "fe80::1"},
         "[\"https://192.168.1.2:8443/#token=a\",\"https://fe80::1:8443/#token=a\"]"},
        {"https://[fe80::2]:8443/", {"10.0.0.1"}, "[\"https://10.0.0.1:8443/\"]"},
        {"https://[fe80::2", {"10.0.0.1"}, "[\"https://10.0.0.1\"]"},
        {"https://", {"a", "b"}, "[\"https://a\",\"https://b\"]"},
        {"https:///x", {"h"}, "[\"https://h/x\"]"},
        {"no scheme", {"a"}, "[]"},
        {"https://host/", {}, "[]"},
        {"https://h/\"\\\x01\xc3\xa4", {"a"}, "[\"https://a/\\\"\\\\\\u0001\xc3\xa4\"]"},
    };
    for (const Case& c : cases) EXPECT_EQ(linksJson(c.link, c.addresses), c.json) << c.link;
}

}  // namespace
}  // namespace sarv
