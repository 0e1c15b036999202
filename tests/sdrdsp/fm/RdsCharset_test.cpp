/*
 * Checks the conversion of RDS text bytes to UTF-8, first byte by byte against a table that Python
 * encodes, then for whole texts with terminators, trailing blanks and odd counts. The first test
 * asks for each byte both alone and between two letters, so the single-character lookup and the
 * text conversion are held to the same table.
 */
#include "sdrdsp/fm/RdsCharset.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

// The broadcast character table as code points, typed from the standard's
// layout; Python encodes each to UTF-8 so the expected bytes come from
// outside this code.
const char* const kUpperHalfCodePoints =
    "00E1 00E0 00E9 00E8 00ED 00EC 00F3 00F2 00FA 00F9 00D1 00C7 015E 00DF 00A1 0132 "
    "00E2 00E4 00EA 00EB 00EE 00EF 00F4 00F6 00FB 00FC 00F1 00E7 015F 011F 0131 0133 "
    "00AA 03B1 00A9 2030 011E 011B 0148 0151 03C0 20AC 00A3 0024 2190 2191 2192 2193 "
    "00BA 00B9 00B2 00B3 00B1 0130 0144 0171 00B5 00BF 00F7 00B0 00BC 00BD 00BE 00A7 "
    "00C1 00C0 00C9 00C8 00CD 00CC 00D3 00D2 00DA 00D9 0158 010C 0160 017D 00D0 013F "
    "00C2 00C4 00CA 00CB 00CE 00CF 00D4 00D6 00DB 00DC 0159 010D 0161 017E 0111 0140 "
    "00C3 00C5 00C6 0152 0177 00DD 00D5 00D8 00DE 014A 0154 0106 015A 0179 0166 00F0 "
    "00E3 00E5 00E6 0153 0175 00FD 00F5 00F8 00FE 014B 0155 0107 015B 017A 0167 0020";

TEST(RdsCharset, EveryByteMatchesTheTable) {
    // The script writes one encoded character per line to the file that comes back as run.output.
    // Control codes become spaces, so no entry can contain the newline that separates them.
    const std::string script = std::string("import sys\n") +
        "upper = '" + kUpperHalfCodePoints + "'.split()\n"
        "out = []\n"
        "for b in range(256):\n"
        "    if b < 0x20: c = ' '\n"
        "    elif b < 0x7F: c = chr(b)\n"
        "    elif b == 0x7F: c = ''\n"
        "    else: c = chr(int(upper[b - 0x80], 16))\n"
        "    out.append(c.encode('utf-8'))\n"
        "open(sys.argv[2], 'wb').write(b'\\n'.join(out))\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script);
    ASSERT_TRUE(run.ok) << run.error;
    std::vector<std::string> expected;
    std::size_t start = 0;
    // Running to i == size() takes in the last entry, which has no newline after it. Byte 0x7F has
    // an empty entry, so two newlines in a row are valid and must still count towards the 256.
    for (std::size_t i = 0; i <= run.output.size(); ++i) {
        if (i == run.output.size() || run.output[i] == '\n') {
            expected.push_back(run.output.substr(start, i - start));
            start = i + 1;
        }
    }
    ASSERT_EQ(expected.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(std::string(rdsCharUtf8(static_cast<unsigned char>(b))), expected[static_cast<std::size_t>(b)])
            << "byte " << b;
        // Inside a text every byte but the terminator reads the same way.
        if (b != 0 && expected[static_cast<std::size_t>(b)] != " ") {
            // The letters on both sides keep the byte away from the trimming of trailing blanks.
            // The array has no terminator, so only the count ends the text.
            const char text[3] = {'x', static_cast<char>(b), 'y'};
            EXPECT_EQ(rdsToUtf8(text, 3), "x" + expected[static_cast<std::size_t>(b)] + "y") << "byte " << b;
        }
    }
}

TEST(RdsCharset, TextsEndAtZeroAndLoseTrailingBlanks) {
    struct Case {
        std::string bytes;
        int count;
        std::string text;
    };
    // The embedded zero needs an explicit length, or the string would already end at A. "\x7F" and
    // "B" are separate literals because a hex escape would otherwise take the B as another digit.
    const Case cases[] = {
        {"ABC     ", 8, "ABC"},
        {std::string("A\0B", 3), 3, "A"},
        {"A\x7F" "B", 3, "AB"},
        {"\x8D", 1, "\u00DF"},
        {"  RADIO ", 8, "  RADIO"},          // leading blanks stay
        {"AB\r\r  ", 6, "AB"},               // control codes read as spaces
        {"\x01\x1F\xFF", 3, ""},
        {"ABCDEFGH", 4, "ABCD"},             // count bounds the text
        {"ABC", 0, ""},
        {"ABC", -3, ""},
    };
    for (const Case& c : cases) {
        // A zero or negative count must give an empty text, whatever the bytes hold.
        EXPECT_EQ(rdsToUtf8(c.bytes.data(), c.count), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace sdrdsp_fm
