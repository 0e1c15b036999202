// The page links on this network: one link per address.
#include "server/admin/AdminLinks.h"

#include <cstdio>

namespace sarv {

namespace {

// A link item as a JSON string: quote and backslash escaped, bytes below 32
// as \u00XX, every other byte (UTF-8 included) as it is.
std::string quoteLink(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string linksJson(const std::string& link, const std::vector<std::string>& addresses) {
    const size_t scheme = link.find("://");
    if (scheme == std::string::npos) return "[]";
    const size_t hostStart = scheme + 3;
    size_t hostEnd = link.size();
    if (hostStart < link.size()) {
        if (link[hostStart] == '[') {
            const size_t close = link.find(']', hostStart);
            hostEnd = close == std::string::npos ? link.size() : close + 1;
        } else {
            const size_t stop = link.find_first_of(":/#", hostStart);
            hostEnd = stop == std::string::npos ? link.size() : stop;
        }
    }
    std::string out = "[";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += ',';
        out += quoteLink(link.substr(0, hostStart) + addresses[i] + link.substr(hostEnd));
    }
    return out + "]";
}

}  // namespace sarv
