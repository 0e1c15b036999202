// Finding cloudflared.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "server/tunnel/FindExecutable.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace {

// PATH for one test, restored after it.
class PathVariable {
public:
    // The old value is copied into a string because the pointer from getenv may go stale at the
    // next setenv. An unset PATH is remembered apart from an empty one, since the search treats
    // the two differently.
    PathVariable() {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
    }
    ~PathVariable() {
        if (had_) {
            ::setenv("PATH", old_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

// Makes one directory level, so the parent must exist already. The mode is set with chmod after
// the file is written, so that the umask has no say in it.
void makeProgram(const std::string& dir, mode_t mode) {
    ::mkdir(dir.c_str(), 0755);
    vs_test::writeText(dir + "/cloudflared", "#!/bin/sh\n");
    ::chmod((dir + "/cloudflared").c_str(), mode);
}

TEST(FindExecutable, Candidates) {
    PathVariable keep;
    vs_test::TempDir t;
    const std::string own = t.path() + "/own", a = t.path() + "/a", b = t.path() + "/b";
    makeProgram(own, 0644);  // not executable: passed over
    ::mkdir(a.c_str(), 0755);
    ::mkdir((a + "/cloudflared").c_str(), 0755);  // a directory: passed over
    // With this the search path becomes ":a::b", with an empty entry in front and another in the
    // middle. The only usable program on it is the one in b, behind both empty entries and the
    // directory of the same name in a.
    makeProgram(b, 0755);
    ::setenv("PATH", (":" + a + "::" + b).c_str(), 1);
    EXPECT_EQ(sarv::findExecutable(own), b + "/cloudflared");
    ::chmod((own + "/cloudflared").c_str(), 0755);
    // The same call now gives the file in own, since it has its execute bit: the directory passed
    // as argument goes before PATH.
    EXPECT_EQ(sarv::findExecutable(own), own + "/cloudflared");
    EXPECT_EQ(sarv::findExecutable(""), b + "/cloudflared");
    ::setenv("PATH", "", 1);  // set but empty: no entries
    // With no entries in PATH, a fixed directory is still searched, so the expected result depends
    // on whether the machine running the test has a program there.
    EXPECT_EQ(sarv::findExecutable(""), ::access("/usr/lib/vantrel/cloudflared", X_OK) == 0
                                            ? "/usr/lib/vantrel/cloudflared"
                                            : "");
}

TEST(FindExecutable, LinkToAProgramIsFollowed) {
    PathVariable keep;
    vs_test::TempDir t;
    makeProgram(t.path() + "/real", 0755);
    ::mkdir((t.path() + "/linked").c_str(), 0755);
    // Only the directory of the link is on PATH. The result must be the path of the link itself,
    // not that of the program it points to.
    ASSERT_EQ(::symlink((t.path() + "/real/cloudflared").c_str(), (t.path() + "/linked/cloudflared").c_str()), 0);
    ::setenv("PATH", (t.path() + "/linked").c_str(), 1);
    EXPECT_EQ(sarv::findExecutable(""), t.path() + "/linked/cloudflared");
}

TEST(FindExecutable, UnsetPathSearchesTheSystemDirectories) {
    PathVariable keep;
    ::unsetenv("PATH");
    const std::string found = sarv::findExecutable("");
    // The machine may have a real cloudflared, so the expectation is worked out here: the first of
    // these directories with an executable one must be the answer, and the order of the list
    // matters.
    for (const char* dir : {"/usr/lib/vantrel/", "/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        const std::string candidate = std::string(dir) + "cloudflared";
        if (::access(candidate.c_str(), X_OK) == 0) {
            EXPECT_EQ(found, candidate);
            return;
        }
    }
    EXPECT_EQ(found, "");
}

TEST(FindExecutable, InstallHintIsThreeIndentedLines) {
    const std::string hint = sarv::cloudflaredInstallHint();
    int lines = 0;
    for (std::size_t at = 0; at < hint.size();) {
        EXPECT_EQ(hint.compare(at, 2, "  "), 0);
        const std::size_t end = hint.find('\n', at);
        // This has to be an ASSERT: for a last line without a line feed, end would be npos, npos +
        // 1 wraps to 0, and the loop would start over forever.
        ASSERT_NE(end, std::string::npos);
        at = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_NE(hint.find("/usr/share/keyrings/"), std::string::npos);
    EXPECT_NE(hint.find("/etc/apt/sources.list.d/cloudflared.list"), std::string::npos);
    EXPECT_NE(hint.find("  sudo apt-get update && sudo apt-get install cloudflared\n"), std::string::npos);
}

}  // namespace
