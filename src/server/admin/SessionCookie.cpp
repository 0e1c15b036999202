/*
 * Makes session ids, writes the header lines that set and clear the sign-in cookie, and finds a
 * cookie's value in a request header. Both header lines share the same name, path and flags, since
 * a browser replaces a cookie only when name and path agree. The lines carry no line ending; the
 * caller adds it.
 */
#include "server/admin/SessionCookie.h"

#include <openssl/rand.h>

#include <cstring>

#include "server/text/Base64.h"

namespace sarv {
namespace {

constexpr size_t kSessionIdBytes = 32;
constexpr const char* kCookieAttributes = "; Path=/admin; Max-Age=";
constexpr const char* kCookieFlags = "; HttpOnly; SameSite=Strict";

}  // namespace

std::string makeSessionId() {
    unsigned char bytes[kSessionIdBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return base64UrlEncode(bytes, sizeof bytes);
}

std::string cookieValue(const char* header, const char* name) {
    if (header == nullptr || name == nullptr || *name == '\0') return {};
    const size_t nameLength = std::strlen(name);
    const char* p = header;
    for (;;) {
        while (*p == ';' || *p == ' ') ++p;
        if (*p == '\0') return {};
        const char* end = std::strchr(p, ';');
        if (end == nullptr) end = p + std::strlen(p);
        // The search stops at the pair's end, so a pair without '=' is skipped and does not borrow
        // the next one's. The first '=' splits, so a value may contain more of them.
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq != nullptr && static_cast<size_t>(eq - p) == nameLength && std::memcmp(p, name, nameLength) == 0) {
            std::string value(eq + 1, end);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            // The size check keeps a value that is a single quote character from counting as both
            // ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return value;
        }
        if (*end == '\0') return {};
        p = end + 1;
    }
}

std::string setCookieLine(const std::string& sessionId, bool tls) {
    return std::string("Set-Cookie: ") + kAdminCookie + "=" + sessionId + kCookieAttributes + "43200" +
           kCookieFlags + (tls ? "; Secure" : "");
}

std::string clearCookieLine(bool tls) {
    return std::string("Set-Cookie: ") + kAdminCookie + "=" + kCookieAttributes + "0" + kCookieFlags +
           (tls ? "; Secure" : "");
}

}  // namespace sarv
