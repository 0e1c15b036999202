// The server's command line: every option with its value and check, the
// settings.json keys the command line fixes, and the Options it fills.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "server/hub/Options.h"

namespace sarv {

struct CommandLine {
    std::string port = "8073";  // kept exactly as given (a leading zero stays)
    std::string bind = "0.0.0.0";
    std::string webRoot;      // empty: chosen after parsing
    std::string certFile;     // --cert; empty: the self-signed pair
    std::string keyFile;      // --key
    std::string firmwareDir;  // empty: chosen after parsing
    std::string stateDir;     // --state-dir; empty: the automatic candidates
    std::string mdnsName = "vantrel";
    std::vector<std::string> allowHosts;  // in command-line order
    bool list = false;
    bool all = false;
    bool verbose = false;
    bool http = false;
    bool admin = true;
    bool mdns = true;
    bool logos = true;
    bool tunnel = false;
    bool tokenRotate = false;        // --token-rotate
    bool tunnelTokenWanted = true;
    bool tunnelTokenRotate = false;  // --tunnel-token-rotate
    bool tunnelAlways = false;
    bool tunnelLevelGiven = false;  // --tunnel-max-margin was read
    bool tunnelCapsGiven = false;   // a --tunnel-max-rate succeeded
    std::set<std::string> fixed;    // settings.json keys the command line settled
    // Filled directly: devices, the tokens, the levels, the caps and the user
    // limits. The rest is completed at start-up.
    Options options;

    // The embedded service's log level: 6 with --verbose, 3 to list, else 4.
    int logLevel() const { return verbose ? 6 : list ? 3 : 4; }
};

// What parseCommandLine returns when the run goes on.
inline constexpr int kCommandLineGoOn = -1;

// Reads the argument vector into cl. The values of --token and --tunnel-token
// are overwritten with '*' in argv, so the process list does not show them.
// Returns kCommandLineGoOn, or the exit code after the usage (on out) or a
// message (on err) has been written: 0 for --help, 2 for a bad command line.
int parseCommandLine(int argc, char** argv, CommandLine& cl, FILE* out, FILE* err);

// The usage text with the installed default directories filled in.
void printUsage(FILE* to);

}  // namespace sarv
