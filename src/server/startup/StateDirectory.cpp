/*
 * Chooses the state directory in two stages: candidatesOf lists the paths in order of preference,
 * then resolveStateDirectory takes the first that can be made, can be written to and is not turned
 * down by refusal. The environment variables and the user database are read in ofProcess alone;
 * the rest works from the struct it fills. A path from the option has no substitute, so its
 * refusal ends the search, while a refused automatic candidate only adds a note.
 */
#include "server/startup/StateDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sarv {
namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory the process may write into and search.
bool isUsableDirectory(const std::string& path) {
    return isDirectory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::vector<std::string> candidatesOf(const std::string& option, const StateDirectoryEnvironment& env) {
    if (!option.empty()) return {option};
    std::vector<std::string> list;
    // Without a ':' find returns npos and substr takes the whole text, so "/a:/b" and "/a" both
    // give "/a".
    if (!env.stateDirectory.empty()) list.push_back(env.stateDirectory.substr(0, env.stateDirectory.find(':')));
    // A writable parent is enough, since makeDirectories can then create the directory. When
    // neither is writable the entry is left out, which also keeps it from being the path named in
    // the final error.
    if (isUsableDirectory(env.systemDir) || ::access(env.systemParent.c_str(), W_OK | X_OK) == 0) {
        list.push_back(env.systemDir);
    }
    // An absolute XDG_STATE_HOME replaces the home-based candidate; a
    // relative one is ignored, as the XDG rules say.
    if (!env.xdgStateHome.empty() && env.xdgStateHome[0] == '/') {
        list.push_back(env.xdgStateHome + "/vantrel-sarv");
    } else {
        const std::string home = !env.home.empty() ? env.home : env.userHome;
        if (!home.empty()) list.push_back(home + "/.local/state/vantrel-sarv");
    }
    return list;
}

// Makes one level with mode 0700. An existing entry is left as it is (its
// mode included); a level made here gets exactly 0700 whatever the umask.
bool makeLevel(const std::string& path) {
    // mkdir applies the umask, so chmod sets the mode again: under umask 0277 the new directory
    // would otherwise have mode 0500.
    if (::mkdir(path.c_str(), 0700) == 0) return ::chmod(path.c_str(), 0700) == 0;
    // EEXIST also comes for a plain file. That is caught later, by the mkdir of the next level or
    // by isUsableDirectory for the last one.
    return errno == EEXIST;
}

bool makeDirectories(const std::string& path) {
    // The search starts at 1 to skip the root's slash. "/var/lib/x" makes "/var" and "/var/lib"
    // here, and the whole path after the loop.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!makeLevel(path.substr(0, slash))) return false;
    }
    return makeLevel(path);
}

// Why a directory that someone else could change must not hold the server's
// secrets; empty when it may.
std::string refusal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char text[160];
    // The owner is tested first, so a directory that fails both tests is reported for its owner.
    if (st.st_uid != ::geteuid()) {
        std::snprintf(text, sizeof text, " belongs to uid %u, not to this user (uid %u)",
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
        return "state directory " + path + text;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        // The mask drops the file type and keeps the permission and special bits, so a sticky
        // world-writable directory is shown as 1777.
        std::snprintf(text, sizeof text, " is writable by others (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
        return "state directory " + path + text;
    }
    return {};
}

}  // namespace

StateDirectoryEnvironment StateDirectoryEnvironment::ofProcess() {
    StateDirectoryEnvironment env;
    env.stateDirectory = envText("STATE_DIRECTORY");
    env.xdgStateHome = envText("XDG_STATE_HOME");
    env.home = envText("HOME");
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buf[4096];
    // getpwuid_r puts the texts that entry points to into buf, so pw_dir must be copied before
    // this function returns.
    if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir) {
        env.userHome = found->pw_dir;
    }
    return env;
}

std::string resolveStateDirectory(const std::string& option, const StateDirectoryEnvironment& env,
                                  std::string& error, std::vector<std::string>* notes) {
    const std::vector<std::string> candidates = candidatesOf(option, env);
    if (candidates.empty()) {
        error = "no state directory (--state-dir)";
        return {};
    }
    for (const std::string& candidate : candidates) {
        // A candidate that cannot be made or used is skipped without a note; notes are only for
        // those turned down by refusal.
        if (!makeDirectories(candidate) || !isUsableDirectory(candidate)) continue;
        const std::string why = refusal(candidate);
        if (why.empty()) return candidate;
        if (!option.empty()) {
            error = why + " (--state-dir)";
            return {};
        }
        if (notes != nullptr) notes->push_back("warning: " + why + "; passed over");
    }
    // The list was found not empty above, so front() is valid; it names only the first candidate,
    // however many were tried.
    error = "cannot make " + candidates.front() + " (--state-dir)";
    return {};
}

}  // namespace sarv
