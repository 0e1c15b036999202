// Case folding of serials: ASCII letters only, whatever the locale.
#include <gtest/gtest.h>

#include <clocale>

#include "core/platform/AsciiCase.h"

namespace zovizid::platform {
namespace {

TEST(UpperCase, ChangesOnlyAsciiLowerCaseLetters) {
    EXPECT_EQ(upperCase("ab1z-_ \xc3\xa9\xff"), "AB1Z-_ \xc3\xa9\xff");
    EXPECT_EQ(upperCase(""), "");
}

TEST(EqualsIgnoringAsciiCase, FoldsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"1000ab1234", "1000AB1234", true},
        {"", "", true},
        {"abc", "abcd", false},  // a prefix is not the serial
        {"abcd", "abc", false},
        {"", "a", false},
        {"\xc3\xa9", "\xc3\x89", false},  // é and É differ: not ASCII
        {"[", "{", false},                // 0x5B and 0x7B differ by 0x20 but are no letters
        {"@", "`", false},
    };
    // A locale that folds more than ASCII must change nothing.
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = before != nullptr ? before : "C";
    (void)std::setlocale(LC_CTYPE, "C.UTF-8");
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
    (void)std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace zovizid::platform
