// Replacing state files: temporary name, links left there, write failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/state/HostileFiles.h"
#include "server/state/StateFile.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;
using vs_test::writeText;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(StateFile, ReplacesTheFileAndLeavesNoTemporary) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/bans.json";
    writeText(path, "old");
    writeText(path + ".tmp", "a longer stale temporary text");
    std::string err;
    ASSERT_TRUE(writeStateFile(path, "new", &err)) << err;
    EXPECT_EQ(readText(path), "new");
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(StateFile, ReadReportsMissingAndContent) {
    vs_test::TempDir dir;
    std::string content = "junk";
    EXPECT_EQ(readStateFile(dir.path() + "/none", content), StateFileRead::Missing);
    EXPECT_EQ(content, "");
    const std::string path = dir.path() + "/f";
    const std::string big(100000, 'x');
    writeText(path, big + std::string(1, '\0') + "end");
    EXPECT_EQ(readStateFile(path, content), StateFileRead::Read);
    EXPECT_EQ(content, big + std::string(1, '\0') + "end");
    EXPECT_EQ(readStateFile(dir.path(), content), StateFileRead::Failed);
    // A FIFO at the name is refused at once instead of waiting for a writer.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(readStateFile(fifo, content), StateFileRead::Failed);
}

// Found as faults: a FIFO at a state file's name blocked start-up, a 1 GB
// file was read whole into memory, and whatever could not be opened was
// taken for a missing file (and so for an empty state, which the next change
// wrote over the file).
TEST(StateFile, AnythingButAReadableRegularFileIsRefusedAtOnceWithItsReason) {
    for (const vs_test::HostileCase& c : vs_test::kHostileCases) {
        SCOPED_TRACE(c.what);
        vs_test::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // for the check without root
        const std::string path = dir.path() + "/bans.json";
        ASSERT_TRUE(vs_test::makeHostile(path, c.kind));
        const auto reasonOf = [&path]() -> std::string {
            std::string content = "junk";
            std::string reason;
            if (readStateFile(path, content, &reason) != StateFileRead::Failed) return "read";
            return content.empty() ? reason : "content kept";
        };
        if (c.kind == vs_test::Hostile::NoReadPermission) {
            EXPECT_TRUE(vs_test::runWithoutRoot([&] { return reasonOf() == c.reason; }));
        } else {
            EXPECT_EQ(reasonOf(), c.reason);
        }
    }
}

TEST(StateFile, SizeLimitAndPrefixReads) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    const auto sized = [&path](off_t bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "head", 4), 4);
        ASSERT_EQ(::ftruncate(fd, bytes), 0);
        ::close(fd);
    };
    std::string content;
    std::string reason;
    sized(kMaxStateFileBytes);
    EXPECT_EQ(readStateFile(path, content, &reason), StateFileRead::Read);
    EXPECT_EQ(content.size(), kMaxStateFileBytes);
    sized(kMaxStateFileBytes + 1);
    EXPECT_EQ(readStateFile(path, content, &reason), StateFileRead::Failed);
    EXPECT_EQ(reason, "larger than 4 MiB");
    EXPECT_TRUE(content.empty());
    // A prefix read takes the start of any size and never reads the rest.
    sized(off_t{1} << 30);
    EXPECT_EQ(readStateFilePrefix(path, content, 511, &reason), StateFileRead::Read);
    EXPECT_EQ(content.size(), 511u);
    EXPECT_EQ(content.substr(0, 4), "head");
    // A link, even to a regular file, is refused; followed only when asked.
    writeText(dir.path() + "/target", "{}");
    ASSERT_EQ(::symlink((dir.path() + "/target").c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_EQ(readStateFile(dir.path() + "/link", content, &reason), StateFileRead::Failed);
    EXPECT_EQ(reason, "a symbolic link");
    EXPECT_EQ(readStateFilePrefix(dir.path() + "/link", content, 511, &reason), StateFileRead::Failed);
    EXPECT_EQ(readStateFilePrefix(dir.path() + "/link", content, 511, &reason, FileLinks::Followed),
              StateFileRead::Read);
    EXPECT_EQ(content, "{}");
    ASSERT_EQ(::symlink((dir.path() + "/gone").c_str(), (dir.path() + "/dangling").c_str()), 0);
    EXPECT_EQ(readStateFilePrefix(dir.path() + "/dangling", content, 511, &reason, FileLinks::Followed),
              StateFileRead::Failed);
    EXPECT_EQ(reason, "a link to nothing");
}

TEST(StateFile, SymbolicLinkAtTemporaryNameIsNotFollowed) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    const std::string victim = dir.path() + "/victim";
    writeText(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    std::string err;
    ASSERT_TRUE(writeStateFile(path, "{}\n", &err)) << err;
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_EQ(readText(path), "{}\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(StateFile, HardLinkOrFifoAtTemporaryNameIsReplaced) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/max-rates.json";
    const std::string victim = dir.path() + "/victim";
    writeText(victim, "precious");
    ASSERT_EQ(::link(victim.c_str(), (path + ".tmp").c_str()), 0);
    std::string err;
    ASSERT_TRUE(writeStateFile(path, "{}\n", &err)) << err;
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_EQ(readText(path), "{}\n");

    ASSERT_EQ(::mkfifo((path + ".tmp").c_str(), 0644), 0);
    ASSERT_TRUE(writeStateFile(path, "x", &err)) << err;  // and does not hang
    EXPECT_EQ(readText(path), "x");
}

TEST(StateFile, DanglingLinkAtTemporaryNameCreatesNothingElsewhere) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/bans.json";
    const std::string target = dir.path() + "/created-through-link";
    ASSERT_EQ(::symlink(target.c_str(), (path + ".tmp").c_str()), 0);
    std::string err;
    ASSERT_TRUE(writeStateFile(path, "x", &err)) << err;
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(readText(path), "x");
}

struct FailureCase {
    const char* name;
    void (*prepare)(const std::string& path);  // makes the write fail
    const char* errorSuffix;                   // after the path: ".tmp" or not, and the reason
    bool temporaryRemains;
};

TEST(StateFile, FailuresNameThePathAndKeepThePreviousFile) {
    const FailureCase cases[] = {
        {"directory at the temporary name",
         [](const std::string& p) { ::mkdir((p + ".tmp").c_str(), 0755); }, ".tmp: File exists", true},
        {"non-empty directory at the target",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0755);
             std::ofstream(p + "/inside") << "x";
         },
         ": Is a directory", false},
    };
    for (const FailureCase& c : cases) {
        vs_test::TempDir dir;
        const std::string path = dir.path() + "/max-rates.json";
        writeText(path, "previous");
        c.prepare(path);
        std::string err;
        EXPECT_FALSE(writeStateFile(path, "next", &err)) << c.name;
        EXPECT_EQ(err, "cannot write " + path + c.errorSuffix) << c.name;
        EXPECT_EQ(exists(path + ".tmp"), c.temporaryRemains) << c.name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(readText(path), "previous") << c.name;
        }
    }
}

TEST(StateFile, MissingDirectoryFailsOnTheTemporaryName) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/no/such/dir/bans.json";
    std::string err;
    EXPECT_FALSE(writeStateFile(path, "x", &err));
    EXPECT_EQ(err, "cannot write " + path + ".tmp: No such file or directory");
}

// Runs fn in a child process and returns its exit status (or -1).
template <typename Fn>
int inChild(Fn fn) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) _exit(fn());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Root may write anywhere, so as root the write is tried by a child that
// has given up root for the "nobody" ids.
TEST(StateFile, ReadOnlyDirectoryFails) {
    vs_test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sub = dir.path() + "/ro";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/bans.json";
    writeText(path, "previous");
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    const bool asRoot = ::geteuid() == 0;
    const int status = inChild([&] {
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        std::string err;
        const bool ok = writeStateFile(path, "next", &err);
        return !ok && err == "cannot write " + path + ".tmp: Permission denied" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(path), "previous");
    EXPECT_FALSE(exists(path + ".tmp"));
    ::chmod(sub.c_str(), 0755);
}

// A full disk, as a file-size limit: the write itself fails part-way. Run in
// a child so that the limit does not touch the test process.
TEST(StateFile, ShortWriteFailsAndKeepsThePreviousFile) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    writeText(path, "previous");
    const int status = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        std::string err;
        const bool ok = writeStateFile(path, std::string(1000, 'x'), &err);
        return !ok && err == "cannot write " + path + ".tmp: File too large" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(path), "previous");
}

// Cases that came from faults found.

// A full disk (a small tmpfs, filled, in a mount namespace of a child's own)
// is named as such by every writer, and the previous file stays: the reason
// is the failing call's, never what the clean-up after it left in errno.
TEST(StateFile, AFullDiskIsReportedAsSuch) {
    vs_test::TempDir dir;
    const std::string mountPoint = dir.path() + "/small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    const int status = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0) return 77;
        const std::string path = mountPoint + "/bans.json";
        writeText(path, "previous");
        writeText(mountPoint + "/settings.json", "previous");
        // Fill what is left, a block at a time.
        const int fill = ::open((mountPoint + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(1024, 'f');
        while (::write(fill, block.data(), block.size()) > 0) {
        }
        ::close(fill);
        std::string err, reason;
        if (writeStateFile(path, std::string(4000, 'x'), &err)) return 1;
        if (err != "cannot write " + path + ".tmp: No space left on device") return 2;
        if (readText(path) != "previous") return 3;
        errno = 0;
        if (writeFileAtomic(mountPoint + "/settings.json", 0600, std::string(4000, 'x'), &reason)) return 4;
        if (reason != "No space left on device" || errno != ENOSPC) return 5;
        if (readText(mountPoint + "/settings.json") != "previous") return 6;
        if (exists(mountPoint + "/settings.json.new")) return 7;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace sarv
