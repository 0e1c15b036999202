// The admin page's requests: the page itself, sign-in and sign-out, changes,
// the status and QR codes.
#include <civetweb.h>

#include <cstring>
#include <thread>

#include "server/admin/AdminPage.h"
#include "server/admin/AdminPageDocument.h"
#include "server/admin/QrCodeSvg.h"
#include "server/admin/SessionCookie.h"
#include "server/text/HttpMethod.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr unsigned long long kMaxBodyBytes = 4096;
constexpr size_t kMaxQrTextBytes = 512;
constexpr const char* kPageSecurity =
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
constexpr const char* kQrSecurity = "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'";
constexpr const char* kGetOnly = "Allow: GET, HEAD";
constexpr const char* kBadBody = "a JSON object of at most 4 KB";
constexpr const char* kBadQrText = "text: 1 to 512 bytes that fit in a QR code";

// The request's body as one JSON object of at most 4 KB, read whole.
bool readJsonBody(mg_connection* conn, const mg_request_info* info, JsonValue& body) {
    // The library gives -1 when the request states no length. The unsigned cast turns that into a
    // huge number, so the limit below refuses it along with long bodies.
    const auto length = static_cast<unsigned long long>(info->content_length);
    if (length > kMaxBodyBytes) return false;
    std::string text(static_cast<size_t>(length), '\0');
    size_t got = 0;
    // One mg_read may deliver less than was asked for, so reading goes on at the offset reached. A
    // closed connection or an error before the stated length fails the whole body.
    while (got < text.size()) {
        const int n = mg_read(conn, text.data() + got, text.size() - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return parseJsonObject(text, body);
}

}  // namespace

// Each path is compared whole, and the value returned is the status just sent. The page and the
// redirect need no sign-in; status and QR codes check it here, and a change checks it in
// answerSet.
int AdminPage::dispatch(mg_connection* conn, bool tls, const std::string& clientLabel) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr || info->local_uri == nullptr || info->request_method == nullptr) return 0;
    const std::string uri = info->local_uri;
    const std::string method = info->request_method;
    const bool get = readsOnly(method);
    // Answered before the method is looked at, so any method gets the redirect.
    if (uri == "/admin") {
        sendResponse(conn, 302, "", "text/plain", "Location: /admin/");
        return 302;
    }
    if (uri == "/admin/") {
        if (!get) {
            sendJsonError(conn, 405, "GET only", kGetOnly);
            return 405;
        }
        sendResponse(conn, 200, kAdminPageDocument, "text/html; charset=utf-8", kPageSecurity);
        return 200;
    }
    if (uri == "/admin/api/login" || uri == "/admin/api/logout" || uri == "/admin/api/set") {
        return answerPost(conn, tls, clientLabel, uri);
    }
    if (uri == "/admin/api/qr" || uri == "/admin/api/status") {
        if (!get) {
            sendJsonError(conn, 405, "GET only", kGetOnly);
            return 405;
        }
        // A successful check also refreshes the session, so a page that keeps asking for the
        // status stays signed in.
        if (!signedIn(conn)) {
            sendJsonError(conn, 401, "sign in", nullptr);
            return 401;
        }
        return uri == "/admin/api/qr" ? answerQr(conn) : answerStatus(conn);
    }
    sendJsonError(conn, 404, "not found", nullptr);
    return 404;
}

// The checks run from cheap to costly: method, origin, then the body. It relies on dispatch having
// found the request info and its method non-null.
int AdminPage::answerPost(mg_connection* conn, bool tls, const std::string& label, const std::string& uri) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (std::strcmp(info->request_method, "POST") != 0) {
        sendJsonError(conn, 405, "POST only", "Allow: POST");
        return 405;
    }
    // Applies to sign-in and sign-out too, so another site's page can trigger neither; the body is
    // still unread at this point.
    if (!fromAdminPage(conn)) {
        sendJsonError(conn, 403, "not from the admin page", nullptr);
        return 403;
    }
    JsonValue body;
    if (!readJsonBody(conn, info, body)) {
        sendJsonError(conn, 400, kBadBody, nullptr);
        return 400;
    }
    if (uri == "/admin/api/login") return answerLogin(conn, tls, label, body);
    if (uri == "/admin/api/logout") {
        // The session is dropped on the server first and the cookie cleared in the answer. No
        // sign-in is required, so signing out twice also gets 200.
        logout(conn);
        sendResponse(conn, 200, "{}", "application/json", clearCookieLine(tls).c_str());
        return 200;
    }
    return answerSet(conn, label, body);
}

int AdminPage::answerLogin(mg_connection* conn, bool tls, const std::string& label, const JsonValue& body) {
    const LoginOutcome outcome = login(label, body.getString("password"));
    switch (outcome.kind) {
    case LoginOutcome::SignedIn:
        sendResponse(conn, 200, "{}", "application/json", setCookieLine(outcome.sessionId, tls).c_str());
        return 200;
    // A locked label is told its own remaining seconds, while Busy below names one second, the
    // length of the attempt window.
    case LoginOutcome::Locked:
        sendJsonError(conn, 429, "too many tries", ("Retry-After: " + std::to_string(outcome.secondsLeft)).c_str());
        return 429;
    case LoginOutcome::Busy:
        sendJsonError(conn, 429, "too many tries", "Retry-After: 1");
        return 429;
    case LoginOutcome::NoRandomBytes:
        sendJsonError(conn, 500, "no random bytes", nullptr);
        return 500;
    // Leaves the switch for the 403 at the end, which also covers the default kind of an outcome.
    case LoginOutcome::WrongPassword:
        break;
    }
    sendJsonError(conn, 403, "wrong password", nullptr);
    return 403;
}

int AdminPage::answerSet(mg_connection* conn, const std::string& label, const JsonValue& body) {
    // Checked here and not in answerPost, because sign-in passes through there without a session.
    if (!signedIn(conn)) {
        sendJsonError(conn, 401, "sign in", nullptr);
        return 401;
    }
    const std::string key = body.getString("key");
    // Only the presence of "value" is tested, so false, 0 or null still reach the hook, which
    // judges them.
    if (key.empty() || body.object.find("value") == body.object.end()) {
        sendJsonError(conn, 400, "key and value", nullptr);
        return 400;
    }
    // An empty text means accepted. Without a hook the error is "not supported", so the client
    // gets 400 instead of a false success.
    const std::string error = hooks_.applySetting ? hooks_.applySetting(key, body.get("value")) : "not supported";
    if (!error.empty()) {
        sendJsonError(conn, 400, error, nullptr);
        return 400;
    }
    // The precisions cut the key to 40 bytes and the label to 100, which bounds the line; the new
    // value is not logged.
    logLine("admin: %.40s changed from %.100s", key.c_str(), label.c_str());
    sendResponse(conn, 200, "{}", "application/json", nullptr);
    return 200;
}

int AdminPage::answerQr(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    char text[1024];
    // mg_get_var returns the decoded length, or a negative number when the variable is absent or
    // does not fit. A request without a query string gets -1 to join that case.
    const int length = info->query_string == nullptr
                           ? -1
                           : mg_get_var(info->query_string, std::strlen(info->query_string), "text", text, sizeof text);
    std::string svg;
    // The limit counts decoded bytes. A text out of range leaves svg empty, as does one that
    // qrCodeSvg cannot encode, so both end in the same 400.
    if (length >= 1 && static_cast<size_t>(length) <= kMaxQrTextBytes) {
        svg = qrCodeSvg(std::string(text, static_cast<size_t>(length)));
    }
    if (svg.empty()) {
        sendJsonError(conn, 400, kBadQrText, nullptr);
        return 400;
    }
    sendResponse(conn, 200, svg, "image/svg+xml", kQrSecurity);
    return 200;
}

int AdminPage::answerStatus(mg_connection* conn) {
    // The hooks' texts are joined unquoted into the answer, so each must be valid JSON; "{}" keeps
    // the whole parseable when a hook is absent.
    const auto hookText = [](const std::function<std::string()>& hook) { return hook ? hook() : std::string("{}"); };
    const std::string settings = hookText(hooks_.settingsJson);
    const std::string status = hookText(hooks_.statusJson);
    const std::string system = hookText(hooks_.systemJson);
    // The standard lets this return 0 when the number is unknown; the answer then says 1.
    const unsigned cores = std::thread::hardware_concurrency();
    sendResponse(conn, 200,
                 "{\"settings\":" + settings + ",\"status\":" + status + ",\"system\":" + system +
                     ",\"cores\":" + std::to_string(cores == 0 ? 1 : cores) + "}",
                 "application/json", nullptr);
    return 200;
}

}  // namespace sarv
