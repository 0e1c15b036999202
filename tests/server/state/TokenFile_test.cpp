// Token files: made, kept, read back, and never taken as "no token" when empty.
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/state/StateFile.h"
#include "server/state/TokenFile.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;

// Puts files, links and other entries at a token's path, calls a loading, reading or writing
// function, and checks both its answer and what then stands there. loadOrMakeToken has three
// outcomes here: text in the file is returned, a file without text gets a new token, and an entry
// that cannot be read gives an empty string and an error. Later tests take readTokenLine and the
// writers by themselves. isTokenText judges the form of made tokens, entryOf is compared before
// and after a call, and exitCodeAsNobody lets file modes bind even when the tests run as root.
bool isTokenText(const std::string& t) {
    // Sixteen bytes in base64 without padding come to 22 characters: 128 bits at 6 bits each,
    // rounded up.
    if (t.size() != 22) return false;
    for (char c : t) {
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
        if (c.content) std::ofstream(path) << c.content;
        // Starts as the opposite of what is expected, so that only the call can have set it; tests
        // that expect false start from true.
        bool made = false;
        std::string err;
        const std::string token = loadOrMakeToken(dir.path(), "lan-token", &made, &err);
        EXPECT_TRUE(made) << c.what;
        EXPECT_TRUE(isTokenText(token)) << c.what << ": " << token << " " << err;
        EXPECT_EQ(readText(path), token + "\n") << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // In the last two cases the file existed before, with whatever mode the umask left it, so
        // an old file must end up private as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    }
}

TEST(LoadOrMakeToken, KeepsAHandWrittenTokenButItsTrailingLineEnds) {
    struct Case {
        const char* what;
        std::string content;
        std::string token;
    };
    // Just CR and LF at the very end are dropped: "abc\r\n" gives abc, but the tab in "abc\t\n"
    // and the line feed inside "abc\ndef\n" stay. Of 600 bytes the first 511 become the token.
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
        bool made = true;
        EXPECT_EQ(loadOrMakeToken(dir.path(), "token", &made, nullptr), c.token) << c.what;
        EXPECT_FALSE(made) << c.what;
    }
}

TEST(LoadOrMakeToken, ReportsAnUnwritableDirectory) {
    std::string err;
    EXPECT_EQ(loadOrMakeToken("/nonexistent-dir-for-tokens", "token", nullptr, &err), "");
    EXPECT_EQ(err.rfind("cannot write /nonexistent-dir-for-tokens/token: ", 0), 0u) << err;
}

// What stands at the token file's name: a description, how to make it, and
// a fingerprint of the entry itself (type and link target) to show that it
// was left alone.
struct Unreadable {
    const char* what;
    // ASSERT_EQ needs a function that returns void; when it fails it leaves just this maker, not
    // the test that called it.
    std::function<void(const std::string& path)> make;
    const char* reason;
};

std::string entryOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "none";
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
    char target[256] = {};
    if (S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) > 0) entry += target;
    return entry;
}

TEST(LoadOrMakeToken, AFileThatIsThereButCannotBeReadIsAnErrorAndStaysAsItIs) {
    const Unreadable cases[] = {
        {"a FIFO (never waited on)", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "a directory"},
        {"a dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("gone-token", p.c_str()), 0); },
         "a symbolic link"},
        {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         "a symbolic link"},
        // Read through, the process's environment would become the token.
        {"a link to /proc/self/environ",
         [](const std::string& p) { ASSERT_EQ(::symlink("/proc/self/environ", p.c_str()), 0); },
         "a symbolic link"},
        {"a link to a file holding a token",
         [](const std::string& p) {
             // The target holds a usable token, so the link alone must be the reason for the
             // refusal.
             std::ofstream(p + ".elsewhere") << "someone-elses-token\n";
             ASSERT_EQ(::symlink((p + ".elsewhere").c_str(), p.c_str()), 0);
         },
         "a symbolic link"},
    };
    for (const Unreadable& c : cases) {
        SCOPED_TRACE(c.what);
        vs_test::TempDir dir;
        const std::string path = dir.path() + "/lan-token";
        c.make(path);
        const std::string before = entryOf(path);
        bool made = true;
        std::string err;
        EXPECT_EQ(loadOrMakeToken(dir.path(), "lan-token", &made, &err), "");
        EXPECT_FALSE(made);
        EXPECT_EQ(err, "cannot read " + path + ": " + c.reason);
        EXPECT_EQ(entryOf(path), before);
        EXPECT_EQ(entryOf(path + ".new"), "none");
    }
}

// Runs fn where a file of mode 0600 owned by someone else is unreadable: as
// an unprivileged user in a child process when the tests run as root.
int exitCodeAsNobody(const std::function<int()>& fn) {
    if (::geteuid() != 0) return fn();
    // The child works on a copy of the memory: nothing fn changes there reaches the parent, so its
    // result has to travel as an exit code.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, since setgid is no longer permitted once root is given up. 99
        // keeps a failed drop apart from fn's own codes, and _exit skips the exit handlers
        // inherited from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(LoadOrMakeToken, APermissionErrorIsAnErrorNotANewToken) {
    vs_test::TempDir dir;
    const std::string sub = dir.path() + "/state";
    ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    // mkdir's mode is cut by the umask, 0777 to 0755 under 022, so it is set again.
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);  // writable: only the read may fail
    const std::string path = sub + "/token";
    std::ofstream(path) << "kept\n";
    // As root the file belongs to root and 0600 shuts the child out; otherwise the test's own user
    // owns it and could read it at 0600, so every bit goes.
    ASSERT_EQ(::chmod(path.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
    const int code = exitCodeAsNobody([&] {
        bool made = true;
        std::string err;
        const std::string token = loadOrMakeToken(sub, "token", &made, &err);
        if (!token.empty() || made) return 1;
        return err == "cannot read " + path + ": " + std::strerror(EACCES) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(readText(path), "kept\n");
}

TEST(LoadOrMakeToken, ReadsNoMoreThanItsLimitOfAHugeSparseFile) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/token";
    std::ofstream(path) << std::string(600, 'x');
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);  // 1 GiB, nearly all a hole
    bool made = true;
    EXPECT_EQ(loadOrMakeToken(dir.path(), "token", &made, nullptr), std::string(511, 'x'));
    EXPECT_FALSE(made);
}

TEST(ReadTokenLine, TakesTheFirstLineWithoutItsLineEnd) {
    struct Case {
        const char* what;
        std::string content;
        bool ok;
        std::string token;
    };
    // One carriage return before the line feed goes and no more: "a b\r\r\n" gives "a b\r". An
    // empty first line fails even when text follows on the second.
    const Case cases[] = {
        {"line feed", "abc\nnext\n", true, "abc"},
        {"CR LF", "abc\r\n", true, "abc"},
        {"no line end", "abc", true, "abc"},
        {"only a carriage return is dropped", "a b\r\r\n", true, "a b\r"},
        {"empty first line", "\nabc\n", false, ""},
        {"empty file", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vs_test::TempDir dir;
        const std::string path = dir.path() + "/t";
        std::ofstream(path, std::ios::binary) << c.content;
        std::string token = "junk";
        EXPECT_EQ(readTokenLine(path, token), c.ok);
        EXPECT_EQ(token, c.token);
    }
}

TEST(ReadTokenLine, ReadsAPipeButNotADirectoryOrADevice) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "piped\r\n", 7), 7);
    ::close(fds[1]);
    std::string token;
    // This name is a link to the open pipe, so readTokenLine follows links, which loadOrMakeToken
    // refuses.
    EXPECT_TRUE(readTokenLine("/proc/self/fd/" + std::to_string(fds[0]), token));
    EXPECT_EQ(token, "piped");
    ::close(fds[0]);
    vs_test::TempDir dir;
    EXPECT_FALSE(readTokenLine(dir.path(), token));
    EXPECT_FALSE(readTokenLine("/dev/zero", token));
    EXPECT_FALSE(readTokenLine(dir.path() + "/none", token));
}

TEST(WriteTokenFile, FailureKeepsTheOldFile) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/token";
    std::ofstream(path) << "old\n";
    ASSERT_EQ(::mkdir((path + ".new").c_str(), 0700), 0);  // the temporary name cannot be made
    std::string err;
    // The new text goes to the temporary name first, so the failure comes before the old file is
    // touched.
    EXPECT_FALSE(writeTokenFile(path, "new", &err));
    EXPECT_EQ(readText(path), "old\n");
}

TEST(WriteFileAtomic, GivesExactlyTheModeAndNeverFollowsALink) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/key.pem";
    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".new").c_str()), 0);
    // Under this umask, creating a file with 0644 would give 0600, so the mode has to be set
    // independently of it.
    const mode_t old = ::umask(0077);
    const bool written = writeFileAtomic(path, 0644, "cert\n");
    ::umask(old);
    // Checked once the umask is back: a failed ASSERT leaves the test at once and would pass 0077
    // on to later tests.
    ASSERT_TRUE(written);
    EXPECT_EQ(readText(path), "cert\n");
    EXPECT_EQ(readText(victim), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // access follows links and the victim still exists, so a link left at the temporary name would
    // be noticed.
    EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
}

TEST(MakeRandomToken, GivesDistinctTokens) {
    const std::string a = makeRandomToken(nullptr), b = makeRandomToken(nullptr);
    EXPECT_TRUE(isTokenText(a));
    EXPECT_NE(a, b);
}

TEST(UrlEscape, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(urlEscape("aZ09-._~"), "aZ09-._~");
    // A space becomes %20 and not a plus sign, and the byte 0xff, negative where char is signed,
    // must still give two hex digits.
    EXPECT_EQ(urlEscape("a b/+=#\xff"), "a%20b%2F%2B%3D%23%FF");
}

}  // namespace
}  // namespace sarv
