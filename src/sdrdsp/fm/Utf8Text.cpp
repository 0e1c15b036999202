#include "sdrdsp/fm/Utf8Text.h"

namespace sdrdsp_fm {

namespace {

struct Lead {
    std::size_t length;     // 0: not a lead byte
    std::uint32_t bits;     // payload bits of the lead byte
    std::uint32_t minimum;  // smallest code point of this length
};

Lead leadOf(unsigned char b) {
    if ((b & 0xE0) == 0xC0) return {2, b & 0x1Fu, 0x80};
    if ((b & 0xF0) == 0xE0) return {3, b & 0x0Fu, 0x800};
    if ((b & 0xF8) == 0xF0) return {4, b & 0x07u, 0x10000};
    return {0, 0, 0};
}

}  // namespace

std::size_t utf8SequenceLength(const std::string& s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return 1;
    }
    const Lead lead = leadOf(b0);
    if (lead.length == 0 || i + lead.length > s.size()) {
        return 0;
    }
    std::uint32_t cp = lead.bits;
    for (std::size_t k = 1; k < lead.length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < lead.minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return lead.length;
}

void sanitizeUtf8(std::string& out, const std::string& in) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t n = utf8SequenceLength(in, i);
        if (n == 0) {
            out += '?';
            i += 1;
        } else {
            out.append(in, i, n);
            i += n;
        }
    }
}

std::string rdsUtf8Field(const char* bytes, int count) {
    std::string raw;
    for (int i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\0') {
            break;
        }
        raw += c;
    }
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\r')) {
        raw.pop_back();
    }
    std::string out;
    if (!raw.empty()) {
        sanitizeUtf8(out, raw);
    }
    return out;
}

void copyToCString(char* dst, std::size_t n, const std::string& s) {
    if (dst == nullptr || n == 0) {
        return;
    }
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t len = utf8SequenceLength(s, pos);
        if (len == 0) {
            if (pos + 1 >= n) {
                break;
            }
            dst[pos] = '?';
            pos += 1;
        } else {
            if (pos + len >= n) {
                break;
            }
            s.copy(dst + pos, len, pos);
            pos += len;
        }
    }
    dst[pos] = '\0';
}

}  // namespace sdrdsp_fm
