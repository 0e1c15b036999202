#include "sdrdsp/fm/RdsCountry.h"

#include <gtest/gtest.h>

#include <string>

namespace sdrdsp_fm {
namespace {

TEST(RdsCountry, ExtendedCountryCodeAndHints) {
    struct Case {
        int ecc;
        unsigned pi;
        const char* hint;
        const char* country;
    };
    const Case cases[] = {
        {0xE0, 0xD312, nullptr, "DE"},
        {0xE0, 0x1312, nullptr, "DE"},
        {0xE1, 0xC201, nullptr, "GB"},
        {0xE2, 0xF201, nullptr, "NO"},
        {0xA1, 0xB000, nullptr, "CA"},
        {0xF4, 0x9000, nullptr, "CN"},
        {0xE0, 0xE312, nullptr, ""},     // empty cell
        {0xE0, 0x0312, nullptr, ""},     // first digit 0
        {0x12, 0xD312, nullptr, ""},     // no such row
        {0, 0xD312, "de", "DE"},         // row 0xE0 lists DE under D
        {0, 0xD312, "DE", "DE"},
        {0, 0xD312, "xx", ""},
        {0, 0xD312, "d", ""},            // not two characters
        {0, 0xD312, "deu", ""},
        {0, 0x0312, "de", ""},
        {0, 0x5312, "de", ""},           // no row has DE under 5
        {0xE0, 0xE312, "gb", ""},        // GB is never under E
        {0xE0, 0xE312, "es", "ES"},      // the ECC cell is empty, the hint fits
        {0xE1, 0xC201, "de", "GB"},      // the ECC wins over the hint
    };
    for (const Case& c : cases) {
        EXPECT_EQ(piCountryCode(c.ecc, c.pi, c.hint), c.country)
            << std::hex << c.ecc << " " << c.pi << " " << (c.hint ? c.hint : "(null)");
    }
    EXPECT_STREQ(eccCountryCode(0xE0, 0xD312), "DE");
    EXPECT_STREQ(eccCountryCode(0xE0, 0xE312), "");
    EXPECT_STREQ(eccCountryCode(-1, 0xD312), "");
}

}  // namespace
}  // namespace sdrdsp_fm
