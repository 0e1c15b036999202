// Choosing and making the state directory, with the environment given by the
// test (the system's directories and variables are never touched).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/startup/StateDirectory.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

// Checks how resolveStateDirectory() picks among candidate directories, makes the chosen one and
// explains a refusal, judged by the returned path, the error, the notes and the modes on disk.
// Each test starts from isolated(), which rules out the system directory, and fills in just the
// fields it needs. An empty result means failure, with the reason in the error. modeOf() reads
// back the permission bits and gives 0xFFFF when stat fails, which no real mode can equal because
// those are cut to 07777.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

// An environment whose system directory can never be used.
StateDirectoryEnvironment isolated(const std::string& root) {
    StateDirectoryEnvironment env;
    // The no-parent level is never made, so this candidate fails even for root, whom permission
    // bits would not stop.
    env.systemDir = root + "/no-parent/var-lib/vantrel-sarv";
    env.systemParent = root + "/no-parent/var-lib";
    return env;
}

TEST(StateDirectory, PicksTheFirstUsableCandidateInOrder) {
    vs_test::TempDir tmp;
    const std::string r = tmp.path();
    struct Case {
        const char* what;
        std::string option;
        StateDirectoryEnvironment env;
        std::string expected;
    };
    // Starting from isolated() lets a case name only the fields that matter to it; a field left
    // unset offers no candidate.
    auto env = [&r](auto fill) {
        StateDirectoryEnvironment e = isolated(r);
        fill(e);
        return e;
    };
    // The first four cases also set home, a usable candidate of lower rank, so the expected path
    // proves that the earlier one won and not merely that it worked.
    const Case cases[] = {
        {"--state-dir alone", r + "/opt/x", env([&](auto& e) { e.home = r + "/home"; }), r + "/opt/x"},
        {"STATE_DIRECTORY's first entry", "",
         env([&](auto& e) {
             // The value is a list split at colons; run/b must not be chosen.
             e.stateDirectory = r + "/run/a:" + r + "/run/b";
             e.home = r + "/home";
         }),
         r + "/run/a"},
        {"a writable system parent", "",
         env([&](auto& e) {
             // The parent exists and can be written to, so the system directory is made one level
             // below it.
             e.systemParent = r;
             e.systemDir = r + "/vantrel-sarv";
             e.home = r + "/home";
         }),
         r + "/vantrel-sarv"},
        {"an absolute XDG_STATE_HOME", "",
         env([&](auto& e) {
             // The program's own name is added below XDG_STATE_HOME, while --state-dir and
             // STATE_DIRECTORY are used as given.
             e.xdgStateHome = r + "/xdg";
             e.home = r + "/home";
         }),
         r + "/xdg/vantrel-sarv"},
        {"a relative XDG_STATE_HOME is ignored", "",
         env([&](auto& e) {
             e.xdgStateHome = "relative/xdg";
             e.home = r + "/home";
         }),
         r + "/home/.local/state/vantrel-sarv"},
        {"HOME unset: the user database's home", "", env([&](auto& e) { e.userHome = r + "/pw"; }),
         r + "/pw/.local/state/vantrel-sarv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(resolveStateDirectory(c.option, c.env, error), c.expected) << error;
        // No two cases expect the same path, so each directory is new and its mode comes from this
        // call.
        EXPECT_EQ(modeOf(c.expected), 0700u);
    }
}

TEST(StateDirectory, MakesEachMissingLevelWith0700WhateverTheUmask) {
    // With umask 0 a directory asked for with 0777 would keep that mode, and 077 removes every bit
    // for group and others; both extremes must end at 0700.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        vs_test::TempDir tmp;
        const std::string top = tmp.path() + "/a";
        // The umask belongs to the whole process, so it is put back right after the call, before
        // any check can fail.
        const mode_t old = ::umask(mask);
        std::string error;
        const std::string dir = resolveStateDirectory(top + "/b/c", isolated(tmp.path()), error);
        ::umask(old);
        EXPECT_EQ(dir, top + "/b/c") << error;
        for (const std::string& level : {top, top + "/b", top + "/b/c"}) EXPECT_EQ(modeOf(level), 0700u) << level;
    }
}

TEST(StateDirectory, ARelativeOptionIsMadeInTheWorkingDirectoryAndReturnedAsGiven) {
    vs_test::TempDir tmp;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    std::string error;
    const std::string dir = resolveStateDirectory("rel/state", isolated(tmp.path()), error);
    // The mode is read through the absolute path, which shows that the relative one was resolved
    // against the working directory.
    const unsigned mode = modeOf(tmp.path() + "/rel/state");
    // Later tests share the working directory, so it is restored before the results are compared.
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(dir, "rel/state");
    EXPECT_EQ(mode, 0700u);
}

TEST(StateDirectory, FailsWithTheFirstCandidateNamed) {
    vs_test::TempDir tmp;
    const std::string file = tmp.path() + "/file";
    // A regular file stands where a parent directory is needed, so nothing can be made below it,
    // even by root. If creat fails, close(-1) fails as well and the test ends here.
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    StateDirectoryEnvironment env = isolated(tmp.path());
    env.home = tmp.path() + "/home";  // usable, but --state-dir is the only candidate
    std::string error;
    EXPECT_EQ(resolveStateDirectory(file + "/sub", env, error), "");
    EXPECT_EQ(error, "cannot make " + file + "/sub (--state-dir)");

    StateDirectoryEnvironment none = isolated(tmp.path());
    // With neither home nor userHome set no candidate is left, and the message replaces the one
    // from the call before.
    EXPECT_EQ(resolveStateDirectory("", none, error), "");
    EXPECT_EQ(error, "no state directory (--state-dir)");
}

// A directory others could change must not hold the server's secrets.
TEST(StateDirectory, RefusesADirectoryWritableByOthersOrOwnedByAnotherUser) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        std::string reason;
    };
    std::vector<Case> cases = {{"mode 0777", 0777, false, " is writable by others (mode 0777)"}};
    // Only root can give a directory to another user, so other users run the first case alone.
    if (::geteuid() == 0) {
        cases.push_back({"another uid's", 0700, true, " belongs to uid 65534, not to this user (uid 0)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vs_test::TempDir tmp;
        const std::string shared = tmp.path() + "/shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        // mkdir is subject to the umask, which would turn 0777 into 0755 under 022; chmod sets the
        // mode exactly.
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
        }

        // Named with --state-dir: refused, as if there were none.
        std::string error;
        EXPECT_EQ(resolveStateDirectory(shared, isolated(tmp.path()), error), "");
        EXPECT_EQ(error, "state directory " + shared + c.reason + " (--state-dir)");

        // An automatic candidate: passed over, with a line saying why.
        StateDirectoryEnvironment env = isolated(tmp.path());
        // STATE_DIRECTORY ranks before home, so the refused directory is met first and home is the
        // fallback.
        env.stateDirectory = shared;
        env.home = tmp.path() + "/home";
        std::vector<std::string> notes;
        EXPECT_EQ(resolveStateDirectory("", env, error, &notes), tmp.path() + "/home/.local/state/vantrel-sarv");
        // Exactly one note is expected: the candidates that were merely unusable add none.
        EXPECT_EQ(notes, std::vector<std::string>{"warning: state directory " + shared + c.reason + "; passed over"});
        EXPECT_EQ(modeOf(shared), static_cast<unsigned>(c.mode));  // left as it was
    }
}

}  // namespace
}  // namespace sarv
