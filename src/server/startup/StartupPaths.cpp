/*
 * Picks the web and firmware directories by testing the file system and by comparing the
 * executable's directory with the build directory compiled in. Both choosers return a given option
 * unchecked and turn to the source tree only when runFromBuildTree agrees. Their order differs:
 * firmwareDirectory prefers the installed sets, webRootDirectory the source tree.
 */
#include "server/startup/StartupPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The build passes its own build and source directories (see CMakeLists.txt).
#ifndef VS_BUILD_TREE
#define VS_BUILD_TREE ""
#endif
#ifndef VS_SOURCE_TREE
#define VS_SOURCE_TREE ""
#endif

namespace sarv {
namespace {

// The build directory as the kernel names it in /proc/self/exe: symbolic
// links in the configured path resolved.
std::string canonicalBuildTree() {
    if (VS_BUILD_TREE[0] == '\0') return {};
    char resolved[PATH_MAX];
    if (::realpath(VS_BUILD_TREE, resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

bool statPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string selfExePath() {
    char buf[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    const std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.find_last_of('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash);
}

bool runFromBuildTree() {
    const std::string tree = canonicalBuildTree();
    // Without the empty test, an unset build directory and an unreadable link would compare as
    // equal.
    return !tree.empty() && selfExePath() == tree;
}

std::string firmwareDirectory(const std::string& option) {
    if (!option.empty()) return option;
    std::string dir = statPath(kInstalledFirmwareDir) ? kInstalledFirmwareDir : kFallbackFirmwareDir;
    // When no candidate exists outside the build tree, the fallback path is still returned, so the
    // result need not name an existing directory.
    if (!statPath(dir) && runFromBuildTree()) dir = std::string(VS_SOURCE_TREE) + "/firmware";
    return dir;
}

std::string webRootDirectory(const std::string& option) {
    if (!option.empty()) return option;
    const std::string source = std::string(VS_SOURCE_TREE) + "/web/app";
    if (runFromBuildTree() && statPath(source)) return source;
    return kInstalledWebRoot;
}

}  // namespace sarv
