// The system description of the program's test build (vantrel-sarv-fixture,
// tests/CMakeLists.txt): the fixture tree named in VS_STATUS_ROOT, host name
// included, or this machine when none is named. The shipped program links
// src/server/admin/ProgramSystemSources.cpp instead and reads this machine.
#include <cstdlib>
#include <fstream>
#include <string>

#include "server/admin/SystemStatus.h"

namespace sarv {

SystemSources programSystemSources() {
    SystemSources sources;
    const char* root = std::getenv("VS_STATUS_ROOT");
    if (root == nullptr || *root == '\0') return sources;
    sources.root = root;
    sources.hostName = [path = sources.root + "/etc/hostname"] {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    return sources;
}

}  // namespace sarv
