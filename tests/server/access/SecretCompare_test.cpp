/*
 * Checks that secretMatches accepts the exact secret alone, same bytes and same length, and that
 * an empty secret matches nothing, not even an empty input.
 */
#include <gtest/gtest.h>

#include "server/access/SecretCompare.h"

namespace sarv {
namespace {

TEST(SecretMatches, OnlyTheWholeNonEmptySecret) {
    struct Case {
        const char* presented;
        const char* secret;
        bool matches;
    };
    const Case cases[] = {
        {"s3cret", "s3cret", true},
        {"s3cre", "s3cret", false},
        {"s3crett", "s3cret", false},
        {"s3cret", "", false},
        {"", "", false},
        {"", "s3cret", false},
        {"S3cret", "s3cret", false},
        // Bytes compared modulo the secret's length must not let a repeat pass.
        {"abcabc", "abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(secretMatches(c.presented, c.secret), c.matches) << c.presented << " / " << c.secret;
    }
    // The explicit length 3 keeps the NUL byte; from a plain literal the string would end at "ab"
    // and match.
    EXPECT_FALSE(secretMatches(std::string("ab\0", 3), "ab"));
    EXPECT_TRUE(secretMatches(std::string("a\0b", 3), std::string("a\0b", 3)));
}

}  // namespace
}  // namespace sarv
