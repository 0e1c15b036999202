/*
 * Byte-wise text helpers that hold no state; the hexadecimal check and the URL decoder share one
 * digit table.
 */
#include "server/logos/LogoText.h"

#include <cctype>

namespace sarv {
namespace {

// Returns -1 for anything but a hexadecimal digit, so callers test the sign before using the
// value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string lowerCase(const std::string& text) {
    std::string out = text;
    // The cast matters: tolower is undefined for the negative values a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool allHex(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (hexValue(text[i]) < 0) return false;
    }
    return true;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// One pass only: "%2541" becomes "%41", not "A". A "%" with fewer than two characters after it is
// kept.
std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace sarv
