/*
 * Checks the lookups that turn RDS code numbers into display names, comparing the C strings by
 * content. A code without a name must give an empty string, since a null pointer would fail these
 * comparisons.
 */
#include "sdrdsp/fm/RdsNames.h"

#include <gtest/gtest.h>

#include <string>

namespace sdrdsp_fm {
namespace {

TEST(RdsNames, ProgrammeTypesForRdsAndRbds) {
    struct Case {
        int pty;
        int rbds;
        const char* name;
    };
    // Only rbds equal to 1 selects the other table: type 5 is Rock for 1 but Education for 0, 2
    // and -1.
    const Case cases[] = {
        {0, 0, "None"},        {5, 1, "Rock"},          {5, 0, "Education"},
        {5, 2, "Education"},   {5, -1, "Education"},    {2, 0, "Current Affairs"},
        {2, 1, "Information"}, {18, 0, "Children's Programmes"}, {17, 1, "Soft Rhythm and Blues"},
        {27, 1, "Unassigned"}, {28, 1, "Unassigned"},   {29, 1, "Weather"},
        {30, 0, "Alarm Test"}, {31, 0, "Alarm"},        {31, 1, "Emergency"},
        {32, 0, ""},           {-1, 0, ""},             {32, 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ptyName(c.pty, c.rbds), c.name) << c.pty << " rbds " << c.rbds;
    }
}

TEST(RdsNames, LanguagesApplicationsAndAreas) {
    EXPECT_STREQ(languageName(1), "Albanian");
    EXPECT_STREQ(languageName(9), "English");
    EXPECT_STREQ(languageName(25), "Luxembourgish");
    EXPECT_STREQ(languageName(43), "Walloon");
    EXPECT_STREQ(languageName(0), "");
    EXPECT_STREQ(languageName(44), "");

    EXPECT_STREQ(odaName(0x4BD7), "RT+");
    EXPECT_STREQ(odaName(0x4BD8), "RT+ (group B)");
    EXPECT_STREQ(odaName(0x0093), "DAB cross-reference");
    EXPECT_STREQ(odaName(0xCD46), "TMC");
    EXPECT_STREQ(odaName(0xCD47), "TMC");
    EXPECT_STREQ(odaName(0x6365), "RDS2 station logo");
    EXPECT_STREQ(odaName(0x0000), "");
    // The low 16 bits equal the RT+ code, so the lookup must not cut its argument to 16 bits.
    EXPECT_STREQ(odaName(0x14BD7), "");

    // The second hex digit decides and the others are ignored. From 4 upwards the region number is
    // the digit minus 3, so 0xDF01 gives 15 - 3 = 12.
    EXPECT_STREQ(areaCoverageName(0xD000), "Local");
    EXPECT_STREQ(areaCoverageName(0xD1FF), "International");
    EXPECT_STREQ(areaCoverageName(0xD2AB), "National");
    EXPECT_STREQ(areaCoverageName(0x1301), "Supra-regional");
    EXPECT_STREQ(areaCoverageName(0xD401), "Regional 1");
    EXPECT_STREQ(areaCoverageName(0xDF01), "Regional 12");
}

}  // namespace
}  // namespace sdrdsp_fm
