#include "server/startup/OriginToken.h"

#include <cstdio>

#include "server/TokenFile.h"

namespace sarv {

bool loadOriginToken(const char* label, const char* fileName, const std::string& stateDir, std::string& token,
                     std::string& error) {
    bool made = false;
    token = loadOrMakeToken(stateDir, fileName, &made, &error);
    if (token.empty()) return false;
    std::fprintf(stderr, "vantrel-sarv: %s token %s %s/%s\n", label, made ? "made and kept in" : "from",
                 stateDir.c_str(), fileName);
    return true;
}

}  // namespace sarv
