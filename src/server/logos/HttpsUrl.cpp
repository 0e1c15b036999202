/*
 * Turns URL text into the host, port and request path of one fetch, and turns a redirect's
 * Location back into URL text. redirectUrl only joins strings, so its result has to pass through
 * splitHttpsUrl, which holds the checks on scheme, host, port and path bytes, before it is used as
 * a target.
 */
#include "server/logos/HttpsUrl.h"

#include <cctype>

#include "server/logos/LogoText.h"

namespace sarv {
namespace {

bool startsWithLower(const std::string& text, const char* prefix) {
    const std::string head = lowerCase(text.substr(0, 8));
    return head.rfind(prefix, 0) == 0;
}

bool portText(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    // The limit of five digits above keeps stoul from throwing on overflow; "65536" gets this far
    // and is refused here.
    return std::stoul(port) <= 65535;
}

}  // namespace

bool isHostNameText(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    return true;
}

bool splitHttpsUrl(const std::string& url, HttpsTarget* out) {
    if (!startsWithLower(url, "https://")) return false;
    const std::size_t start = 8;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    // User information is dropped first, since a colon in it would otherwise be taken for the
    // start of the port.
    if (at != std::string::npos) authority.erase(0, at + 1);

    const std::size_t colon = authority.find(':');
    std::string host = lowerCase(authority.substr(0, colon));
    std::string port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    if (port.empty()) port = "443";
    if (!portText(port) || !isHostNameText(host)) return false;

    std::string rest = url.substr(end);
    const std::size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.erase(hash);
    if (rest.empty() || rest[0] == '?') rest.insert(0, "/");
    std::string path;
    for (const char c : rest) {
        if (c == ' ') {
            path += "%20";
        } else if (c < '!' || c > '~') {
            return false;  // control characters and bytes of 128 and above
        } else {
            path += c;
        }
    }
    out->host = std::move(host);
    out->port = std::move(port);
    out->path = std::move(path);
    return true;
}

std::string httpsOrigin(const std::string& host, const std::string& port) {
    return port == "443" ? "https://" + host : "https://" + host + ":" + port;
}

std::string redirectUrl(const HttpsTarget& current, const std::string& location) {
    if (startsWithLower(location, "http://") || startsWithLower(location, "https://")) return location;
    if (location.rfind("//", 0) == 0) return "https:" + location;
    const std::string origin = httpsOrigin(current.host, current.port);
    if (!location.empty() && location[0] == '/') return origin + location;
    // The query goes first, so that a slash inside it cannot count as a directory. From
    // "/a/b?u=/z", "c.png" leads to "/a/c.png" and "?v=2" to "/a/b?v=2".
    const std::string path = current.path.substr(0, current.path.find('?'));
    if (!location.empty() && location[0] == '?') return origin + path + location;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return origin + directory + location;
}

}  // namespace sarv
