/*
 * Turns station text bytes into UTF-8 through two fixed lookups: a table for bytes with the top
 * bit set and one string for printable ASCII. The string conversion asks the single-byte lookup
 * for each byte and appends the answer, so one input byte can become several output bytes. The
 * views handed out point at literals, so they stay valid for the whole run.
 */
#include "sdrdsp/fm/RdsCharset.h"

namespace sdrdsp_fm {
namespace {

// The bytes 0x80 to 0xFF; row = high nibble.
const char* const kUpperHalf[128] = {
    "\u00E1", "\u00E0", "\u00E9", "\u00E8", "\u00ED", "\u00EC", "\u00F3", "\u00F2",  // 0x80
    "\u00FA", "\u00F9", "\u00D1", "\u00C7", "\u015E", "\u00DF", "\u00A1", "\u0132",
    "\u00E2", "\u00E4", "\u00EA", "\u00EB", "\u00EE", "\u00EF", "\u00F4", "\u00F6",  // 0x90
    "\u00FB", "\u00FC", "\u00F1", "\u00E7", "\u015F", "\u011F", "\u0131", "\u0133",
    "\u00AA", "\u03B1", "\u00A9", "\u2030", "\u011E", "\u011B", "\u0148", "\u0151",  // 0xA0
    "\u03C0", "\u20AC", "\u00A3", "$",      "\u2190", "\u2191", "\u2192", "\u2193",
    "\u00BA", "\u00B9", "\u00B2", "\u00B3", "\u00B1", "\u0130", "\u0144", "\u0171",  // 0xB0
    "\u00B5", "\u00BF", "\u00F7", "\u00B0", "\u00BC", "\u00BD", "\u00BE", "\u00A7",
    "\u00C1", "\u00C0", "\u00C9", "\u00C8", "\u00CD", "\u00CC", "\u00D3", "\u00D2",  // 0xC0
    "\u00DA", "\u00D9", "\u0158", "\u010C", "\u0160", "\u017D", "\u00D0", "\u013F",
    "\u00C2", "\u00C4", "\u00CA", "\u00CB", "\u00CE", "\u00CF", "\u00D4", "\u00D6",  // 0xD0
    "\u00DB", "\u00DC", "\u0159", "\u010D", "\u0161", "\u017E", "\u0111", "\u0140",
    "\u00C3", "\u00C5", "\u00C6", "\u0152", "\u0177", "\u00DD", "\u00D5", "\u00D8",  // 0xE0
    "\u00DE", "\u014A", "\u0154", "\u0106", "\u015A", "\u0179", "\u0166", "\u00F0",
    "\u00E3", "\u00E5", "\u00E6", "\u0153", "\u0175", "\u00FD", "\u00F5", "\u00F8",  // 0xF0
    "\u00FE", "\u014B", "\u0155", "\u0107", "\u015B", "\u017A", "\u0167", " ",
};

// The printable ASCII range as one string, indexed by byte - 0x20.
constexpr char kAscii[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

}  // namespace

std::string_view rdsCharUtf8(unsigned char byte) {
    if (byte >= 0x80) {
        return kUpperHalf[byte - 0x80];
    }
    if (byte == 0x7F) {
        return {};
    }
    if (byte < 0x20) {
        return " ";
    }
    // The view points into the middle of kAscii, so it has a length but no terminator of its own.
    // Byte 0x41 gives offset 33, which is "A".
    return std::string_view(kAscii + (byte - 0x20), 1);
}

std::string rdsToUtf8(const char* bytes, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0) {
            break;
        }
        out += rdsCharUtf8(b);
    }
    // Trimming works on the converted text, so control codes that became spaces go too when they
    // stand at the end. A multi-byte UTF-8 character has no byte below 0x80, so it cannot be cut
    // here.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

}  // namespace sdrdsp_fm
