/*
 * Encodes code points and measures, checks and cuts UTF-8 text. The check walks the text by
 * sequence lengths, while the cut only looks for continuation bytes.
 */
#include "server/text/Utf8.h"

#include "unicode/Utf8Sequence.h"

namespace sarv {

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // The lead byte carries 4 bits and the two others 6 each: U+FFFD becomes EF BF BD.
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

std::size_t validUtf8Length(const std::string& s, std::size_t i, std::size_t* badLength) {
    return unicode::utf8SequenceLength(s.data(), s.size(), i, badLength);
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
    // s[n] is the first byte left out. For the bytes 61 C3 A9 and limit 2, s[2] is a continuation
    // byte, so n drops to 1 and only 61 stays.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace sarv
