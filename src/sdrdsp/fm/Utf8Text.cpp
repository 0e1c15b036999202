/*
 * Walks texts one UTF-8 sequence at a time. A length of 0 marks a bad byte, which becomes '?' and
 * moves the walk on by one, so it cannot stall. Sanitising and C-string copying share that rule,
 * while the field reader trims raw bytes first and sanitises last.
 */
#include "sdrdsp/fm/Utf8Text.h"

#include "unicode/Utf8Sequence.h"

namespace sdrdsp_fm {

std::size_t utf8SequenceLength(const std::string& s, std::size_t i) {
    return unicode::utf8SequenceLength(s.data(), s.size(), i, nullptr);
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
            // Equality stops too, which reserves the terminator's byte: with n 4, "abé" reaches 2
            // + 2 >= 4 and is copied as "ab".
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
