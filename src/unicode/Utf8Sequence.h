// What counts as UTF-8, for every part of the program that checks a text:
// the server's JSON writer and the RDS decoder's text fields alike. Only
// this header, so that the DSP, which builds on nothing of the server, and
// the server share it without a library between them.
#pragma once

#include <cstddef>

namespace unicode {

namespace detail {

struct LeadRule {
    std::size_t length;      // total bytes of the sequence, 0: not a lead byte
    unsigned char secondLo;  // the second byte's narrower range rules out
    unsigned char secondHi;  // overlong forms, surrogates and > U+10FFFF
};

constexpr LeadRule leadRule(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace detail

// Length (1 to 4) of the valid UTF-8 sequence starting at s[i] of the n
// bytes at s (i < n), or 0 when the bytes there do not begin one: a stray
// continuation byte, 0xC0, 0xC1 or 0xF5 and above, an overlong form, a
// surrogate, a code point above U+10FFFF, or a sequence cut short by the end
// of the input. Then *badLength (when not null) holds the length of the
// maximal invalid subpart there (at least 1), what one U+FFFD stands for.
constexpr std::size_t utf8SequenceLength(const char* s, std::size_t n, std::size_t i,
                                         std::size_t* badLength) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    const detail::LeadRule rule = detail::leadRule(b0);
    std::size_t k = 1;
    if (rule.length != 0) {
        for (; k < rule.length; ++k) {
            if (i + k >= n) break;
            const auto b = static_cast<unsigned char>(s[i + k]);
            const unsigned char lo = k == 1 ? rule.secondLo : 0x80;
            const unsigned char hi = k == 1 ? rule.secondHi : 0xBF;
            if (b < lo || b > hi) break;
        }
        if (k == rule.length) return k;
    }
    if (badLength != nullptr) *badLength = k;
    return 0;
}

}  // namespace unicode
