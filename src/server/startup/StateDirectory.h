// Choosing (and making) the directory in which the server keeps its files
// from one run to the next.
#pragma once

#include <string>
#include <vector>

namespace sarv {

// What the choice depends on besides --state-dir; empty texts stand for
// unset variables. Tests give their own, so they never touch the system's.
struct StateDirectoryEnvironment {
    std::string stateDirectory;  // $STATE_DIRECTORY (a ':'-separated list)
    std::string xdgStateHome;    // $XDG_STATE_HOME; used only when absolute
    std::string home;            // $HOME
    std::string userHome;        // the real user's home in the user database
    std::string systemDir = "/var/lib/vantrel-sarv";
    std::string systemParent = "/var/lib";

    // The process's environment and user.
    static StateDirectoryEnvironment ofProcess();
};

// The state directory: --state-dir alone when given, else the first usable of
// $STATE_DIRECTORY's first entry, the system directory (when it or its parent
// is writable) and the XDG or home-based one. Missing directories are made
// level by level with mode 0700. A directory owned by another user or
// writable by others is refused and its mode left alone: from --state-dir
// that is the error; an automatic candidate is passed over with a line in
// *notes. Empty with error set when none is usable.
std::string resolveStateDirectory(const std::string& option, const StateDirectoryEnvironment& env,
                                  std::string& error, std::vector<std::string>* notes = nullptr);

}  // namespace sarv
