#include "server/text/Utf8.h"

namespace sarv {

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

struct LeadRule {
    std::size_t length;     // total bytes of the sequence, 0: not a lead byte
    unsigned char secondLo;  // the second byte's narrower range rules out
    unsigned char secondHi;  // overlong forms, surrogates and > U+10FFFF
};

LeadRule leadRule(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::size_t validUtf8Length(const std::string& s, std::size_t i, std::size_t* badLength) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    const LeadRule rule = leadRule(b0);
    if (rule.length == 0) {
        *badLength = 1;
        return 0;
    }
    std::size_t n = 1;
    for (; n < rule.length; ++n) {
        if (i + n >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + n]);
        const unsigned char lo = n == 1 ? rule.secondLo : 0x80;
        const unsigned char hi = n == 1 ? rule.secondHi : 0xBF;
        if (b < lo || b > hi) break;
    }
    if (n == rule.length) return n;
    *badLength = n;
    return 0;
}

bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        const std::size_t n = validUtf8Length(s, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string truncateUtf8(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace sarv
