/*
 * Turns bytes into base64 text and back by packing them into an integer and cutting it into
 * six-bit pieces. The standard pair works on groups of three bytes and four characters, while the
 * URL form runs a bit buffer across the whole input. The encoder wraps its text in JSON quotes,
 * which the decoder refuses, so the decoder must be given the string's bare content.
 */
#include "server/text/Base64.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sarv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(const void* data, size_t n) {
    if (data == nullptr) return "null";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(2 + 4 * ((n + 2) / 3));
    out.push_back('"');
    for (size_t i = 0; i < n; i += 3) {
        const size_t left = n - i;
        // Bytes past the end are not read and count as zero bits: the single byte 0x41 packs to
        // 0x410000 and comes out as QQ==.
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                               (left > 2 ? uint32_t{bytes[i + 2]} : 0u);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
    }
    out.push_back('"');
    return out;
}

bool base64DecodeStrict(const std::string& text, void* out, size_t n) {
    if (text.size() != 4 * ((n + 2) / 3)) return false;
    std::vector<unsigned char> bytes;
    bytes.reserve(n);
    for (size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int pads = 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[at + k];
            if (c == '=') {
                // Only the third and fourth characters of the last group, and
                // a padded third needs a padded fourth.
                if (!last || k < 2) return false;
                ++pads;
                group <<= 6;
                continue;
            }
            if (pads > 0) return false;
            const int v = sextet(c);
            if (v < 0) return false;
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // Refusing stray bits leaves one spelling per value: QQ== packs to 0x410000 and passes,
        // QR== packs to 0x411000 and fails.
        if (pads == 2 && (group & 0xFFFF) != 0) return false;
        if (pads == 1 && (group & 0xFF) != 0) return false;
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (pads < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (pads < 1) bytes.push_back(static_cast<unsigned char>(group));
    }
    // The length test at the top cannot tell n = 1 from n = 3, as both need four characters; the
    // padding decides here, before out is touched.
    if (bytes.size() != n) return false;
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(out));
    return true;
}

std::string base64UrlEncode(const unsigned char* bytes, size_t n) {
    std::string out;
    // This is 4n/3 rounded up: 16 bytes give 66 / 3 = 22 characters.
    out.reserve((4 * n + 2) / 3);
    unsigned held = 0;  // bits not yet written, at most 12
    int count = 0;      // how many
    for (size_t i = 0; i < n; ++i) {
        held = (held << 8) | bytes[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kUrlAlphabet[(held >> count) & 63];
        }
    }
    // Two or four bits can remain; they move to the top of a last sextet. 16 bytes are 128 bits,
    // 21 sextets and two bits over.
    if (count > 0) out += kUrlAlphabet[(held << (6 - count)) & 63];
    return out;
}

}  // namespace sarv
