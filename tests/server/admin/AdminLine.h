// The admin page's line in the program's log, read by hand rather than with
// std::regex, whose code GCC 12 under the address sanitizer stops at as
// maybe-uninitialized.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

namespace sarv::test {

// The port of the first link and the password of the log's line
// "vantrel-sarv: admin page SCHEME://HOST:PORT/admin/ ... password PASSWORD".
struct AdminLine {
    std::string port, password;
};

inline bool readAdminLine(const std::string& log, const std::string& scheme, AdminLine* out) {
    const std::string start = "admin page " + scheme + "://";
    const size_t at = log.find(start);
    if (at == std::string::npos) return false;
    const size_t end = log.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = log.substr(at + start.size(), end - at - start.size());
    const size_t path = line.find("/admin/");
    const size_t colon = line.rfind(':', path);
    const size_t marker = line.find(" password ");
    if (path == std::string::npos || colon == std::string::npos || marker == std::string::npos ||
        line.find(' ') < path) {
        return false;
    }
    out->port = line.substr(colon + 1, path - colon - 1);
    out->password = line.substr(marker + std::strlen(" password "));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !out->port.empty() && !out->password.empty() &&
           std::all_of(out->port.begin(), out->port.end(), digit) &&
           out->password.find(' ') == std::string::npos;
}

}  // namespace sarv::test
