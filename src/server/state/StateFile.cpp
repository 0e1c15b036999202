#include "server/state/StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sarv {

namespace {

void setError(std::string* err, const std::string& text) {
    if (err != nullptr) *err = text;
}

// Opens the temporary name for writing as a new file. Whatever was left at
// that name (a stale temporary file, or a symbolic link, hard link or FIFO
// someone put there) is removed first, and O_CREAT | O_EXCL | O_NOFOLLOW then
// never opens through a link to another file: if the name reappears in
// between, the open fails rather than write elsewhere.
int openTemporary(const std::string& tmp, mode_t mode) {
    // An unlink that fails (nothing there, or a directory) leaves the
    // verdict to the open.
    (void)::unlink(tmp.c_str());
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// 0, or the error of the write that failed. A write that takes nothing has
// found the file system full, and says so: errno would still hold whatever
// an earlier call left there (the unlink of a temporary name that was not
// there: ENOENT).
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// 0, or the error of the first of fchmod (when mode is given), the writes,
// fsync and close that failed; the file is closed either way.
int writeAndClose(int fd, const mode_t* mode, const std::string& text) {
    int error = mode != nullptr && ::fchmod(fd, *mode) != 0 ? errno : 0;
    if (error == 0) error = writeAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

std::string parentDirectory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable. Best effort: the new file is already in
// place, and reporting a failure here would make callers undo a change that
// the file already holds.
void syncDirectory(const std::string& path) {
    const int fd = ::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The system's text for an errno value (thread-safe, unlike strerror).
std::string systemErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = 1u << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

StateFileRead readRegularFile(const std::string& path, std::string& content, std::size_t maxBytes, bool refuseLonger,
                              FileLinks links, std::string* reason) {
    content.clear();
    const auto fail = [&](const std::string& why) {
        content.clear();
        setError(reason, why);
        return StateFileRead::Failed;
    };
    // O_NONBLOCK: a FIFO at the name must not hang start-up; only a regular
    // file is read (the flag does nothing to reads of one). O_NOFOLLOW: a
    // link at the name fails with ELOOP, whatever it leads to.
    const int noFollow = links == FileLinks::Refused ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ELOOP && noFollow != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return fail("a symbolic link");
        }
        if (error != ENOENT) return fail(systemErrorText(error));
        // A link whose target is gone is something at the name all the same.
        if (::lstat(path.c_str(), &st) == 0) return fail("a link to nothing");
        return StateFileRead::Missing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
    }
    if (refuseLonger && static_cast<std::size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail("larger than " + sizeText(maxBytes));
    }
    // One byte more than allowed tells a file that grew since fstat.
    const std::size_t limit = refuseLonger ? maxBytes + 1 : maxBytes;
    char buf[16384];
    while (content.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - content.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(systemErrorText(error));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (content.size() > maxBytes) return fail("larger than " + sizeText(maxBytes));
    return StateFileRead::Read;
}

}  // namespace

StateFileRead readStateFile(const std::string& path, std::string& content, std::string* reason,
                            std::size_t maxBytes) {
    return readRegularFile(path, content, maxBytes, true, FileLinks::Refused, reason);
}

StateFileRead readStateFilePrefix(const std::string& path, std::string& content, std::size_t maxBytes,
                                  std::string* reason, FileLinks links) {
    return readRegularFile(path, content, maxBytes, false, links, reason);
}

bool isMissing(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

StateFileLoad readJsonObjectFile(const std::string& path, JsonValue& root, const std::string& what,
                                 std::string* err) {
    root = JsonValue();
    std::string text;
    std::string reason;
    const StateFileRead read = readStateFile(path, text, &reason);
    if (read == StateFileRead::Missing) return StateFileLoad::Missing;
    if (read == StateFileRead::Failed) {
        setError(err, path + ": cannot be read (" + reason + ")");
        return StateFileLoad::Unreadable;
    }
    if (!parseJsonObject(text, root)) {
        root = JsonValue();
        setError(err, path + ": not a JSON object of " + what);
        return StateFileLoad::Malformed;
    }
    return StateFileLoad::Loaded;
}

bool writeStateFile(const std::string& path, const std::string& text, std::string* err) {
    const std::string tmp = path + ".tmp";
    const int fd = openTemporary(tmp, 0666);
    if (fd < 0) {
        setError(err, "cannot write " + tmp + ": " + systemErrorText(errno));
        return false;
    }
    if (const int error = writeAndClose(fd, nullptr, text); error != 0) {
        setError(err, "cannot write " + tmp + ": " + systemErrorText(error));
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        setError(err, "cannot write " + path + ": " + systemErrorText(error));
        return false;
    }
    syncDirectory(path);
    return true;
}

bool writeFileAtomic(const std::string& path, mode_t mode, const std::string& text, std::string* reason) {
    const std::string tmp = path + ".new";
    const int fd = openTemporary(tmp, mode);
    int error = fd < 0 ? errno : 0;
    // The mode is set explicitly: the umask must not make a secret readable
    // by others, nor a certificate unreadable.
    if (fd >= 0) error = writeAndClose(fd, &mode, text);
    if (fd >= 0 && error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        if (fd >= 0) (void)::unlink(tmp.c_str());
        setError(reason, systemErrorText(error));
        errno = error;
        return false;
    }
    syncDirectory(path);
    return true;
}

}  // namespace sarv
