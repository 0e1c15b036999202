// The URLs that the station-logo client fetches: https only, a plain host
// name or IPv4 text, ports as digits, a path of printable ASCII; and the URL a
// redirect leads to.
#pragma once

#include <string>

namespace sarv {

struct HttpsTarget {
    std::string host;  // lower case
    std::string port;  // decimal digits
    std::string path;  // the request target; begins with "/"
};

// Splits an https URL; false when it is refused.
bool splitHttpsUrl(const std::string& url, HttpsTarget* out);

// The URL that a redirect's Location value leads to from the current target.
// An "http://" location is returned as it is and refused when split.
std::string redirectUrl(const HttpsTarget& current, const std::string& location);

// "https://" + host, and ":" + port unless the port is "443".
std::string httpsOrigin(const std::string& host, const std::string& port);

// Letters, digits, "-" and "." only, and not empty.
bool isHostNameText(const std::string& text);

}  // namespace sarv
