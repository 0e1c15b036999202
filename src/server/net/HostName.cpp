#include "server/net/HostName.h"

#include <unistd.h>

namespace sarv {

std::string hostName() {
    // Zero-filled and one byte short, so a name the system truncates still ends.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace sarv
