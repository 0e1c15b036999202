/*
 * Gets an origin's token from its file in the state directory, or has one made there, and logs the
 * path but not the token.
 */
#include "server/startup/OriginToken.h"

#include <cstdio>
#include <string>

#include "server/state/TokenFile.h"

namespace sarv {

bool loadOriginToken(const char* label, const char* fileName, const std::string& stateDir, std::string& token,
                     std::string& error) {
    if (stateDir.empty()) {
        // Never a token file at the root of the file system.
        error = std::string("no state directory for ") + fileName;
        return false;
    }
    bool made = false;
    token = loadOrMakeToken(stateDir, fileName, &made, &error);
    // An empty token means failure; loadOrMakeToken was given error to hold the reason.
    if (token.empty()) return false;
    std::fprintf(stderr, "vantrel-sarv: %s token %s %s/%s\n", label, made ? "made and kept in" : "from",
                 stateDir.c_str(), fileName);
    return true;
}

}  // namespace sarv
