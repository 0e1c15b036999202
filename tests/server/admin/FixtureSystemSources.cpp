// Where the program's system description comes from: this machine, or a
// fixture tree its tests name in the environment.
#include <cstdlib>
#include <fstream>
#include <string>

#include "server/admin/SystemStatus.h"

namespace sarv {

SystemSources systemSourcesFromEnvironment() {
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
