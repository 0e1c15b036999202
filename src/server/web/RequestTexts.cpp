// The readers of what a request says about where it is going and where it
// comes from, apart from any connection: the Host header against the
// server's names, the Origin of a WebSocket upgrade, the browser a
// User-Agent names. The web server's checks and page handler use them; a
// fuzz target reads them alone.
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "server/net/SameSiteOrigin.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

bool endsWithIgnoreCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// One trailing dot of a fully qualified name dropped.
std::string withoutRootDot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool parsesAs(int family, const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(family, text.c_str(), bytes) == 1;
}

bool contains(const char* text, const char* part) {
    return std::strstr(text, part) != nullptr;
}

bool containsAny(const char* text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

}  // namespace

bool WebServer::hostAllowed(const char* host, const std::vector<std::string>& names) {
    if (host == nullptr) return true;
    const std::string text = host;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 != text.size() && text[close + 1] != ':') return false;
        std::string literal = text.substr(1, close - 1);
        literal = literal.substr(0, literal.find('%'));
        return parsesAs(AF_INET6, literal);
    }
    if (parsesAs(AF_INET6, text)) return true;
    const std::string rest = withoutRootDot(text.substr(0, text.find(':')));
    if (rest.empty()) return false;
    if (parsesAs(AF_INET, rest)) return true;
    if (strcasecmp(rest.c_str(), "localhost") == 0 || endsWithIgnoreCase(rest, ".localhost")) return true;
    for (const std::string& entry : names) {
        const std::string name = withoutRootDot(entry);
        if (!name.empty() && strcasecmp(name.c_str(), rest.c_str()) == 0) return true;
    }
    return false;
}

bool WebServer::originMatches(const char* origin, const char* host, const char* forwardedHost) {
    return originNamesHost(origin, host, forwardedHost);
}

const char* WebServer::embedderPolicyFor(const char* userAgent) {
    if (userAgent == nullptr) return "credentialless";
    // Safari and every browser on iOS know only require-corp.
    const bool apple = containsAny(userAgent, {"iPhone", "iPad", "iPod", "CriOS/", "FxiOS/", "EdgiOS/"}) ||
                       (contains(userAgent, "Macintosh") && contains(userAgent, "Mobile/"));
    const bool safari = contains(userAgent, "Version/") && contains(userAgent, "Safari/") &&
                        !containsAny(userAgent, {"Chrome/", "Chromium/", "Edg/", "OPR/", "Firefox/"});
    return apple || safari ? "require-corp" : "credentialless";
}

}  // namespace sarv
