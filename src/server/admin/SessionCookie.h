// The sign-in cookie "vantrel_admin": its session ids, the header lines that
// set and clear it, and reading it back from a Cookie header.
#pragma once

#include <string>

namespace sarv {

inline constexpr const char* kAdminCookie = "vantrel_admin";

// 32 random bytes as 43 base64url characters without padding; empty when
// OpenSSL gives no random bytes.
std::string makeSessionId();

// The value of the named cookie in a Cookie header (first match wins, one pair
// of enclosing double quotes removed); empty when either is null, the name is
// empty, or no such cookie is present.
std::string cookieValue(const char* header, const char* name);

// "Set-Cookie: vantrel_admin=ID; Path=/admin; Max-Age=43200; HttpOnly;
// SameSite=Strict", and "; Secure" over HTTPS.
std::string setCookieLine(const std::string& sessionId, bool tls);
// The line that clears the cookie (Max-Age=0).
std::string clearCookieLine(bool tls);

}  // namespace sarv
