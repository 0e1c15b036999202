// What counts as UTF-8. The server's JSON writer and the RDS decoder's text
// fields (sdrdsp/fm) read it from one rule (unicode/Utf8Sequence.h); they
// repair differently on purpose (one U+FFFD per maximal invalid subpart in
// JSON, one '?' per byte in the decoder's fixed C buffers), but a sequence
// one takes as a character the other must take too, or a station's text
// would change on its way to the page.
#include "server/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "sdrdsp/fm/Utf8Text.h"

namespace sarv {
namespace {

TEST(Utf8, ValidSequencesAndMaximalInvalidSubparts) {
    struct Case {
        std::string bytes;
        size_t length;  // 0: invalid
        size_t bad;     // with length 0: the bytes one U+FFFD stands for
    };
    const Case cases[] = {
        {"A", 1, 0},
        {"\xC3\xA9", 2, 0},
        {"\xE2\x82\xAC", 3, 0},
        {"\xF0\x9F\x93\xBB", 4, 0},
        {"\xF4\x8F\xBF\xBF", 4, 0},          // U+10FFFF
        {"\x80", 0, 1},                       // a continuation byte alone
        {"\xC0\xAF", 0, 1},                   // overlong
        {"\xE0\x80\xAF", 0, 1},               // overlong
        {"\xED\xA0\x80", 0, 1},               // a surrogate
        {"\xF4\x90\x80\x80", 0, 1},           // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 1},       // five bytes
        {"\xE2\x82", 0, 2},                   // cut short
        {"\xE2\x82" "A", 0, 2},               // cut by a character
        {"\xF0\x9F\x93", 0, 3},
    };
    for (const Case& c : cases) {
        size_t bad = 0;
        EXPECT_EQ(validUtf8Length(c.bytes, 0, &bad), c.length) << testing::PrintToString(c.bytes);
        if (c.length == 0) {
            EXPECT_EQ(bad, c.bad) << testing::PrintToString(c.bytes);
        }
        EXPECT_EQ(sdrdsp_fm::utf8SequenceLength(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
    }
}

// Every lead byte with every second byte, and each of those with third and
// fourth bytes at the edges of the continuation range and just outside it.
TEST(Utf8, TheServerAndTheRdsDecoderAgreeOnEverySequence) {
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    std::string s(4, '\0');
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            for (int b2 : edges) {
                for (int b3 : edges) {
                    s[0] = static_cast<char>(b0);
                    s[1] = static_cast<char>(b1);
                    s[2] = static_cast<char>(b2);
                    s[3] = static_cast<char>(b3);
                    size_t bad = 0;
                    const size_t server = validUtf8Length(s, 0, &bad);
                    const size_t rds = sdrdsp_fm::utf8SequenceLength(s, 0);
                    if (server != rds) {
                        ADD_FAILURE() << std::hex << b0 << " " << b1 << " " << b2 << " " << b3 << ": server "
                                      << server << ", RDS " << rds;
                        return;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarv
