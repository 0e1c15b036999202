// The token an origin needs at start when none was given on the command line.
#pragma once

#include <string>

namespace sarv {

// Reads (or makes and keeps) stateDir/fileName into token and logs where it
// came from ("vantrel-sarv: LABEL token from DIR/FILE"). False with error when
// the file can be neither read nor made; an unreadable file is never taken
// for a missing one, so the server does not run open.
bool loadOriginToken(const char* label, const char* fileName, const std::string& stateDir, std::string& token,
                     std::string& error);

}  // namespace sarv
