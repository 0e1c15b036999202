/*
 * Checks the mapping from 16-bit PI codes to North American call letters: known pairs and range
 * edges first, then every four-letter code for uniqueness, then the test for national codes.
 */
#include "sdrdsp/fm/RbdsCallSign.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sdrdsp_fm {
namespace {

TEST(RbdsCallSign, CallLettersOfPiCodes) {
    struct Case {
        unsigned pi;
        const char* call;
    };
    // Four-letter calls count in base 26 from 0x1000 for K and 0x54A8 for W. 0x101A is 26 past the
    // start, hence KABA, and 0x54A7 is 17575 past it, the last K call. Codes outside the ranges
    // give an empty string.
    const Case cases[] = {
        {0x1000, "KAAA"}, {0x1001, "KAAB"}, {0x101A, "KABA"}, {0x54A7, "KZZZ"},
        {0x54A8, "WAAA"}, {0x994F, "WZZZ"}, {0x99A7, "KBW"},  {0x99C9, "WBT"},
        {0x99EC, "WWL"},  {0x9950, ""},     {0x99A6, ""},     {0x99ED, ""},
        {0x9F00, ""},     {0xFFFF, ""},     {0x0FFF, ""},     {0x0000, ""},
        {0xAF00, ""},     {0xAFFF, ""},     {0xA123, "KABJ"},  // 0xA123 is 0x1023
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rbdsCallSign(c.pi), c.call) << std::hex << c.pi;
    }
    // The short form 0xAxyz names the same station as 0xx0yz.
    for (unsigned x = 1; x <= 9; ++x) {
        for (unsigned yz : {0x00u, 0x23u, 0xFFu}) {
            EXPECT_EQ(rbdsCallSign(0xA000 | (x << 8) | yz), rbdsCallSign((x << 12) | yz)) << x << " " << yz;
        }
    }
}

TEST(RbdsCallSign, FourLetterCallsAreOnePerCode) {
    std::set<std::string> seen;
    for (unsigned pi = 0x1000; pi <= 0x994F; ++pi) {
        const std::string call = rbdsCallSign(pi);
        ASSERT_EQ(call.size(), 4u) << std::hex << pi;
        ASSERT_TRUE(call[0] == 'K' || call[0] == 'W');
        // insert() reports false for a call already seen, so the first duplicate stops the test at
        // its code.
        ASSERT_TRUE(seen.insert(call).second) << call;
    }
    EXPECT_EQ(seen.size(), 2u * 26 * 26 * 26);
}

TEST(RbdsCallSign, NationalCodes) {
    // Only a first digit of B, D or E followed by a zero digit counts here; 0xB100 fails on its
    // second digit.
    for (unsigned pi : {0xB000u, 0xB0FFu, 0xD012u, 0xE0ABu}) {
        EXPECT_TRUE(isRbdsNationalPi(pi)) << std::hex << pi;
    }
    for (unsigned pi : {0xB100u, 0xC000u, 0xA000u, 0xF000u, 0x1000u}) {
        EXPECT_FALSE(isRbdsNationalPi(pi)) << std::hex << pi;
    }
}

}  // namespace
}  // namespace sdrdsp_fm
