/*
 * Checks how a typed password is reduced to its compared form, how a new one is made and how it is
 * kept in the file admin-password of a state directory. loadOrMakeAdminPassword returns the
 * password and reports through two out values, so the fixture gives both a starting value that
 * shows whether a call wrote them. Where a file can be neither read nor written, a password still
 * comes back, with made false and a reason in error.
 */
#include "server/admin/AdminPassword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

TEST(NormalisePassword, DropsBlanksTabsAndHyphensAndLowersAsciiCapitalsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"abcd-efgh-jkmn", "abcdefghjkmn"},
        {"ABCD EFGH\tJKMN", "abcdefghjkmn"},
        {"a-b c\td", "abcd"},
        {"\x01x\n\xc3\x84", "\x01x\n\xc3\x84"},  // other control bytes and UTF-8 stay
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalisePassword(c.in), c.out) << c.in;
}

// Lower-case letters and digits without l, o, 0 and 1.
bool unambiguous(char c) {
    return (c >= 'a' && c <= 'z' && c != 'l' && c != 'o') || (c >= '2' && c <= '9');
}

// "xxxx-xxxx-xxxx" from that alphabet.
bool threeGroupsOfFour(const std::string& text) {
    // Three groups of four and two hyphens make 14 characters. With the length fixed, the loop
    // needs to know only that the hyphens stand at 4 and 9.
    if (text.size() != 14) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        const bool hyphen = k == 4 || k == 9;
        if (hyphen ? text[k] != '-' : !unambiguous(text[k])) return false;
    }
    return true;
}

TEST(AdminPasswordText, IsThreeGroupsOfFourFromTheUnambiguousAlphabet) {
    // The checker is tried first on texts that each break a rule: 13 and 15 characters, a hyphen
    // at 13 instead of 4, an l, an o, the digits 0 and 1, and capitals.
    for (const char* wrong : {"abcd-efgh-jkm", "abcd-efgh-jkmnp", "abcdefgh-jkmn-", "abcl-efgh-jkmn",
                              "abcd-efgo-jkmn", "abcd-efgh-jk01", "ABCD-efgh-jkmn"}) {
        EXPECT_FALSE(threeGroupsOfFour(wrong)) << wrong;
    }
    for (int i = 0; i < 50; ++i) {
        const std::string text = makeAdminPasswordText();
        EXPECT_TRUE(threeGroupsOfFour(text)) << text;
    }
    // The alphabet has 24 letters and 8 digits, so twelve characters drawn evenly carry 60 bits
    // and two equal results are not to be expected.
    EXPECT_NE(makeAdminPasswordText(), makeAdminPasswordText());
}

class AdminPasswordFile : public ::testing::Test {
protected:
    vs_test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string path = dir.path() + "/admin-password";
    // Starts true so that a test expecting false sees that the call wrote it.
    bool made = true;
    // A call that succeeds leaves this text as it is.
    std::string error = "untouched";
};

TEST_F(AdminPasswordFile, KeptPasswordIsReadAsWrittenWithoutTrailingBreaks) {
    struct Case {
        std::string file, password;
    };
    // Longer than the 127 characters that a kept password is cut to.
    const std::string longText(200, 'q');
    const Case cases[] = {
        {"abcd-efgh-jkmn\n", "abcd-efgh-jkmn"},
        {"My Own Password \r\n\n", "My Own Password"},
        {"first line\nsecond\n", "first line\nsecond"},
        {longText, longText.substr(0, 127)},
    };
    for (const Case& c : cases) {
        vs_test::writeText(path, c.file);
        EXPECT_EQ(loadOrMakeAdminPassword(dir.path(), &made, &error), c.password);
        EXPECT_FALSE(made);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(vs_test::readText(path), c.file) << "a kept password's file is not rewritten";
    }
}

TEST_F(AdminPasswordFile, MissingEmptyOrShortFileGetsANewPasswordOfMode0600) {
    // The null pointer stands for no file at all. Its cast gives the list one element type,
    // without which the loop would not compile.
    for (const char* content : {static_cast<const char*>(nullptr), "", "\n", "abc-defg\n" /* 7 normalised */}) {
        // The round before left a file with a good password, which would be read back instead of a
        // new one being made.
        std::filesystem::remove(path);
        if (content != nullptr) vs_test::writeText(path, content);
        const std::string password = loadOrMakeAdminPassword(dir.path(), &made, &error);
        EXPECT_EQ(password.size(), 14u);
        EXPECT_TRUE(made);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(vs_test::readText(path), password + "\n");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The next start reads it back.
        EXPECT_EQ(loadOrMakeAdminPassword(dir.path(), &made, &error), password);
        EXPECT_FALSE(made);
    }
}

TEST_F(AdminPasswordFile, FileThatCannotBeReadIsLeftAloneAndTheRunUsesItsOwn) {
    // A directory fails to read as a file for root too, which permission bits would not bring
    // about.
    std::filesystem::create_directory(path);  // there, but not a readable file
    const std::string password = loadOrMakeAdminPassword(dir.path(), &made, &error);
    EXPECT_EQ(password.size(), 14u);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, "cannot read " + path + ": a directory; the admin password is for this run only");
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(AdminPasswordFile, NoStateDirectoryOrUnwritableOneGivesAPasswordForThisRunOnly) {
    EXPECT_EQ(loadOrMakeAdminPassword("", &made, &error).size(), 14u);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, "no state directory: the admin password is for this run only");

    if (geteuid() == 0) {
        // root writes anywhere; a missing directory fails for everyone.
        const std::string missing = dir.path() + "/gone";
        error.clear();
        EXPECT_EQ(loadOrMakeAdminPassword(missing, &made, &error).size(), 14u);
        EXPECT_FALSE(made);
        EXPECT_EQ(error, "cannot write " + missing + "/admin-password: No such file or directory; "
                                                     "the admin password is for this run only");
    }
}

}  // namespace
}  // namespace sarv
