/*
 * Turns strings and doubles into JSON tokens. The quoting goes byte by byte through ASCII and by
 * whole sequences above it, so broken input still gives valid UTF-8.
 */
#include <cmath>
#include <cstdio>

#include "server/text/Json.h"
#include "server/text/Utf8.h"

namespace sarv {

std::string jsonQuote(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(b));
            out += buf;
            ++i;
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++i;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
        } else {
            // Serials and names come from hardware and files: a broken
            // sequence becomes one U+FFFD per maximal invalid subpart.
            std::size_t bad = 0;
            const std::size_t n = validUtf8Length(s, i, &bad);
            if (n > 0) {
                out.append(s, i, n);
                i += n;
            } else {
                appendUtf8(out, kReplacementChar);
                // bad is at least 1 here, so the loop moves on even over broken bytes.
                i += bad;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonNumber(double x) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(x)) return "null";
    char buf[32];
    // Whole numbers below 1e15 print plainly, 5.0 as "5"; for the rest, 17 significant digits read
    // back as the same double.
    if (std::floor(x) == x && std::fabs(x) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", x);
    } else {
        std::snprintf(buf, sizeof buf, "%.17g", x);
    }
    return buf;
}

}  // namespace sarv
