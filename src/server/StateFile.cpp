#include "server/StateFile.h"

#include <cerrno>
#include <cstdio>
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

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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

}  // namespace

StateFileRead readStateFile(const std::string& path, std::string& content) {
    content.clear();
    // O_NONBLOCK: a FIFO at the name must not hang start-up; only a regular
    // file is read (the flag does nothing to reads of one).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return StateFileRead::Missing;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return StateFileRead::Failed;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            content.clear();
            return StateFileRead::Failed;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return StateFileRead::Read;
}

bool writeStateFile(const std::string& path, const std::string& text, std::string* err) {
    const std::string tmp = path + ".tmp";
    const int fd = openTemporary(tmp, 0666);
    if (fd < 0) {
        setError(err, "cannot write " + tmp);
        return false;
    }
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        setError(err, "cannot write " + tmp);
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        setError(err, "cannot write " + path);
        return false;
    }
    syncDirectory(path);
    return true;
}

bool writeFileAtomic(const std::string& path, mode_t mode, const std::string& text) {
    const std::string tmp = path + ".new";
    const int fd = openTemporary(tmp, mode);
    if (fd < 0) return false;
    // The mode is set explicitly: the umask must not make a secret readable
    // by others, nor a certificate unreadable.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        (void)::unlink(tmp.c_str());
        errno = error;
        return false;
    }
    syncDirectory(path);
    return true;
}

}  // namespace sarv
