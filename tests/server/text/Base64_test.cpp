// Base64 in the URL-safe alphabet without padding, the form of tokens and
// sign-in session ids.
#include "server/text/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace sarv {
namespace {

std::string urlForm(const std::string& bytes) {
    return base64UrlEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Base64Url, EncodesTheStandardVectorsWithoutPadding) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        // The two characters that differ from the standard alphabet.
        {std::string("\xfb\xff", 2), "-_8"},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {std::string("\xff\xff\xff", 3), "____"},
    };
    for (const Case& c : cases) EXPECT_EQ(urlForm(c.bytes), c.text) << c.text;
}

TEST(Base64Url, ThirtyTwoBytesGiveFortyThreeCharacters) {
    const std::string bytes(32, '\x5a');
    const std::string text = urlForm(bytes);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

}  // namespace
}  // namespace sarv
