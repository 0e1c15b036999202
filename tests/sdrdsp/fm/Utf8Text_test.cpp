/*
 * Checks how broken UTF-8 is cleaned, how a fixed-size text field is read and how text is copied
 * into a C buffer. The first three tests use tables of exact results. The last one takes
 * sanitizeUtf8's output as the reference for copyToCString, so it relies on the first test
 * holding.
 */
#include "sdrdsp/fm/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace sdrdsp_fm {
namespace {

TEST(Utf8Text, SanitiseReplacesEveryByteOutsideAValidSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},             // euro sign, 3 bytes
        {"\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},     // 4 bytes
        {"\xC0\x80", "??"},                           // overlong NUL
        {"\xE0\x80\xAF", "???"},                      // overlong slash
        {"a\xE2\x82", "a??"},                         // cut short at the end
        {"\xED\xA0\x80", "???"},                      // surrogate
        {"\xF4\x90\x80\x80", "????"},                 // above U+10FFFF
        {"\x80x", "?x"},                              // stray continuation
        {"\xF8\x88\x80\x80\x80", "?????"},
        {"\xFF", "?"},
        {"\xC3(", "?("},                              // lead without continuation
    };
    for (const Case& c : cases) {
        // Starting from old text shows that the result replaces the string instead of being
        // appended.
        std::string out = "stale";
        sanitizeUtf8(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Utf8Text, StationUtf8FieldStopsAtReturnOrZero) {
    struct Case {
        std::string bytes;
        int count;
        std::string text;
    };
    // The zero case needs the explicit length 9, since a std::string built from the bare literal
    // would end at "Name". Trailing spaces are dropped, and count limits the bytes used: 3 of
    // "abcdef" gives "abc".
    const Case cases[] = {
        {"Radio \xC3\xA9t\xC3\xA9\rjunk", 20, "Radio \xC3\xA9t\xC3\xA9"},
        {std::string("Name\0more", 9), 9, "Name"},
        {"Long name      ", 15, "Long name"},
        {"      ", 6, ""},
        {"abc\xC3", 4, "abc?"},
        {"abcdef", 3, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rdsUtf8Field(c.bytes.data(), c.count), c.text) << c.bytes;
    }
}

TEST(Utf8Text, CopyToCStringKeepsCharactersWhole) {
    char buf[8];
    struct Case {
        std::string s;
        std::size_t n;
        std::string copied;
    };
    // n includes the terminator, so 8 leaves room for 7 characters. The literals are split after
    // \xFF because c and d are hex digits and would otherwise join the escape.
    const Case cases[] = {
        {"a\xE2\x82\xAC", 4, "a"},        // the 3-byte character needs 5 bytes with the terminator
        {"a\xE2\x82\xAC", 5, "a\xE2\x82\xAC"},
        {"abc", 1, ""},
        {"", 8, ""},
        {"ab\xFF" "cd", 8, "ab?cd"},
        {"ab\xFF" "cd", 3, "ab"},
        {"abcdefghij", 8, "abcdefg"},
    };
    for (const Case& c : cases) {
        // With no zero left in the buffer, only a terminator written by the copy can end the
        // string compared below.
        std::memset(buf, 'Z', sizeof buf);
        copyToCString(buf, c.n, c.s);
        EXPECT_EQ(std::string(buf), c.copied) << c.s << " into " << c.n;
    }
    // No buffer, no room: nothing written.
    std::memset(buf, 'Z', sizeof buf);
    copyToCString(buf, 0, "abc");
    EXPECT_EQ(buf[0], 'Z');
    copyToCString(nullptr, 4, "abc");
}

// Random mixes of valid and broken sequences into every buffer size: the copy
// is always a valid, terminated prefix of the sanitised text.
TEST(Utf8Text, CopyIsAlwaysAValidPrefix) {
    // Neighbouring pieces can combine: "\xC3" followed by "\x80" is a valid two-byte character.
    // The expected text therefore comes from the whole string, not from the pieces.
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\xBB", "\x80", "\xC3", "\xFF"};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string s;
        const int count = static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) {
            s += pieces[rng() % std::size(pieces)];
        }
        std::string clean;
        sanitizeUtf8(clean, s);
        // clean.size() + 1 is the exact fit with the terminator; one size more checks a buffer
        // with a spare byte.
        for (std::size_t n = 1; n <= clean.size() + 2; ++n) {
            // The four extra bytes are a guard area, and buf[n] is its first byte.
            std::string buf(n + 4, 'Z');
            copyToCString(buf.data(), n, s);
            const std::string copied(buf.c_str());
            ASSERT_LT(copied.size(), n);
            ASSERT_EQ(clean.compare(0, copied.size(), copied), 0) << "n " << n;
            std::string again;
            sanitizeUtf8(again, copied);
            ASSERT_EQ(again, copied) << "split character, n " << n;
            ASSERT_EQ(buf[n], 'Z') << "wrote past the buffer";
            if (copied.size() < clean.size()) {
                // It stopped only because the next character did not fit.
                const std::size_t next = std::max<std::size_t>(utf8SequenceLength(clean, copied.size()), 1);
                // Stopping is right only if copied + next + 1 > n, the 1 being the terminator. For
                // "a" and a euro sign with n = 4, 1 + 3 >= 4 holds.
                ASSERT_GE(copied.size() + next, n) << "stopped early, n " << n;
            }
        }
    }
}

}  // namespace
}  // namespace sdrdsp_fm
