// Token files: made, kept, read back, and never taken as "no token" when empty.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "server/StateFile.h"
#include "server/TokenFile.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;

// Accepts exactly 22 characters from letters, digits, '-' and '_', all of which urlEscape leaves
// unchanged.
bool isTokenText(const std::string& t) {
    if (t.size() != 22) return false;
    for (char c : t) {
        // The cast matters: isalnum is undefined for a negative char other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

TEST(LoadOrMakeToken, MakesATokenWhenTheFileHoldsNone) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
    };
    const Case cases[] = {{"no file", nullptr}, {"empty file", ""}, {"white space only", " \t\n\n"}};
    for (const Case& c : cases) {
        vs_test::TempDir dir;
        const std::string path = dir.path() + "/lan-token";
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the token is loaded.
        if (c.content) std::ofstream(path) << c.content;
        bool made = false;
        std::string err;
        const std::string token = loadOrMakeToken(dir.path(), "lan-token", &made, &err);
        EXPECT_TRUE(made) << c.what;
        EXPECT_TRUE(isTokenText(token)) << c.what << ": " << token << " " << err;
        EXPECT_EQ(readText(path), token + "\n") << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits. In the cases with an existing file this also shows
        // that the mode it was created with does not survive.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    }
}

// Only CR and LF at the end are removed. Spaces, tabs and inner line feeds belong to the token,
// and a longer text is cut to its first 511 bytes.
TEST(LoadOrMakeToken, KeepsAHandWrittenTokenButItsTrailingLineEnds) {
    struct Case {
        const char* what;
        std::string content;
        std::string token;
    };
    const Case cases[] = {
        {"CR LF", "abc\r\n", "abc"},
        {"leading space", " abc\n", " abc"},
        {"tab before the line feed", "abc\t\n", "abc\t"},
        {"two lines", "abc\ndef\n", "abc\ndef"},
        {"longer than 511 bytes", std::string(600, 'x'), std::string(511, 'x')},
    };
    for (const Case& c : cases) {
        vs_test::TempDir dir;
        std::ofstream(dir.path() + "/token") << c.content;
        // Starts as true, so the false below must have been stored by the call.
        bool made = true;
        EXPECT_EQ(loadOrMakeToken(dir.path(), "token", &made, nullptr), c.token) << c.what;
        EXPECT_FALSE(made) << c.what;
    }
}

TEST(LoadOrMakeToken, ReportsAnUnwritableDirectory) {
    std::string err;
    EXPECT_EQ(loadOrMakeToken("/nonexistent-dir-for-tokens", "token", nullptr, &err), "");
    // rfind from position 0 is a prefix test; the system's reason after the colon is left open.
    EXPECT_EQ(err.rfind("cannot write /nonexistent-dir-for-tokens/token: ", 0), 0u) << err;
}

TEST(WriteTokenFile, FailureKeepsTheOldFile) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/token";
    std::ofstream(path) << "old\n";
    // A directory in that place stops even root, whom permission bits would not.
    ASSERT_EQ(::mkdir((path + ".new").c_str(), 0700), 0);  // the temporary name cannot be made
    std::string err;
    EXPECT_FALSE(writeTokenFile(path, "new", &err));
    EXPECT_EQ(readText(path), "old\n");
}

TEST(WriteFileAtomic, GivesExactlyTheModeAndNeverFollowsALink) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/key.pem";
    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep";
    // Writing through this link would change victim instead of making a new file.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".new").c_str()), 0);
    // This umask would cut 0644 down to 0600, so the mode must be set apart from creation. It
    // holds for the whole process and is therefore restored before an assertion can leave the
    // test.
    const mode_t old = ::umask(0077);
    const bool written = writeFileAtomic(path, 0644, "cert\n");
    ::umask(old);
    ASSERT_TRUE(written);
    EXPECT_EQ(readText(path), "cert\n");
    EXPECT_EQ(readText(victim), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // access follows links and victim still exists, so a failure here means the link itself is
    // gone.
    EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
}

TEST(MakeRandomToken, GivesDistinctTokens) {
    const std::string a = makeRandomToken(nullptr), b = makeRandomToken(nullptr);
    EXPECT_TRUE(isTokenText(a));
    EXPECT_NE(a, b);
}

TEST(UrlEscape, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(urlEscape("aZ09-._~"), "aZ09-._~");
    // The byte 0xff must come out as two hex digits, which needs it handled as unsigned; a space
    // becomes %20, not '+'.
    EXPECT_EQ(urlEscape("a b/+=#\xff"), "a%20b%2F%2B%3D%23%FF");
}

}  // namespace
}  // namespace sarv
