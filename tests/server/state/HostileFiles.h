// What a careless administrator or a hostile local user can leave at a state
// file's name, how to tell afterwards that it was left alone, and a way to
// meet a file without read permission even when the tests run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace vs_test {

enum class Hostile { Fifo, Directory, DanglingLink, DevZeroLink, ReadableFileLink, SparseGigabyte, NoReadPermission };

struct HostileCase {
    Hostile kind;
    const char* what;
    const char* reason;  // the reader's reason for refusing it
};

inline constexpr HostileCase kHostileCases[] = {
    {Hostile::Fifo, "a FIFO", "not a regular file"},
    {Hostile::Directory, "a directory", "a directory"},
    {Hostile::DanglingLink, "a link to nothing", "a symbolic link"},
    {Hostile::DevZeroLink, "a link to /dev/zero", "a symbolic link"},
    {Hostile::ReadableFileLink, "a link to /proc/self/environ", "a symbolic link"},
    {Hostile::SparseGigabyte, "a 1 GB sparse file", "larger than 4 MiB"},
    {Hostile::NoReadPermission, "a file without read permission", "Permission denied"},
};

// The marker at the start of the sparse file, to see that it was not replaced.
inline constexpr char kSparseMarker[] = "{\"kept\":true}";

inline bool makeHostile(const std::string& path, Hostile kind) {
    switch (kind) {
    case Hostile::Fifo:
        return ::mkfifo(path.c_str(), 0644) == 0;
    case Hostile::Directory:
        return ::mkdir(path.c_str(), 0755) == 0;
    case Hostile::DanglingLink:
        return ::symlink((path + ".gone").c_str(), path.c_str()) == 0;
    case Hostile::DevZeroLink:
        return ::symlink("/dev/zero", path.c_str()) == 0;
    case Hostile::ReadableFileLink:
        return ::symlink("/proc/self/environ", path.c_str()) == 0;
    case Hostile::SparseGigabyte: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool ok = ::write(fd, kSparseMarker, sizeof kSparseMarker - 1) ==
                            static_cast<ssize_t>(sizeof kSparseMarker - 1) &&
                        ::ftruncate(fd, off_t{1} << 30) == 0;
        ::close(fd);
        return ok;
    }
    case Hostile::NoReadPermission: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0000);
        if (fd < 0) return false;
        const bool ok = ::write(fd, "{}", 2) == 2;
        ::close(fd);
        return ok;
    }
    }
    return false;
}

// What is at a name: enough to tell that nobody replaced or rewrote it.
struct Shape {
    mode_t type = 0;
    off_t size = -1;
    std::string linkTarget;
    bool operator==(const Shape&) const = default;
};

inline Shape shapeOf(const std::string& path) {
    Shape s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.type = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) s.size = st.st_size;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0) s.linkTarget.assign(target, static_cast<std::size_t>(n));
    }
    return s;
}

// Runs check where a file without read permission cannot be read: as this
// process when it is not root, else in a child that has given up root (the
// directories on the way must let others through). True when check held.
inline bool runWithoutRoot(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t nobody = 65534;
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vs_test
