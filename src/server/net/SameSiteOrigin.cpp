#include "server/net/SameSiteOrigin.h"

#include <strings.h>

#include <cstring>

namespace sarv {

bool originNamesHost(const char* origin, const char* host, const char* forwardedHost) {
    const char* scheme = origin != nullptr ? std::strstr(origin, "://") : nullptr;
    if (scheme == nullptr) return false;
    const char* authority = scheme + 3;
    return (host != nullptr && strcasecmp(authority, host) == 0) ||
           (forwardedHost != nullptr && strcasecmp(authority, forwardedHost) == 0);
}

}  // namespace sarv
