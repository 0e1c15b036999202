/*
 * Walks the process's open descriptors through /proc/self/fd and returns the first whose peer
 * address, peer port and local port match. The wanted address is parsed once into bytes, so
 * differing spellings of an IPv6 address still compare equal. The descriptor is not duplicated: it
 * stays its owner's and is good only while the owner keeps it open.
 */
#include "server/session/PeerSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace sarv {
namespace {

struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
    size_t length = 0;
};

// The length set here, 4 or 16, later tells sameHost which family was asked for.
bool parseAddress(const std::string& text, Address& out) {
    if (inet_pton(AF_INET, text.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        out.length = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), out.bytes) == 1) {
        out.family = AF_INET6;
        out.length = 16;
        return true;
    }
    return false;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    // Anything but IPv4 is read as IPv6, so matches must turn away other families first.
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

bool sameHost(const sockaddr_storage& address, const Address& wanted) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return wanted.length == 4 && std::memcmp(&in.sin_addr, wanted.bytes, 4) == 0;
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    return wanted.length == 16 && std::memcmp(&in6.sin6_addr, wanted.bytes, 16) == 0;
}

// Digits only, as /proc/self/fd names its entries.
bool descriptorName(const char* name, int* fd) {
    // An empty name would pass the loop below without a single check.
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    *fd = std::atoi(name);
    return true;
}

bool matches(int fd, const Address& remote, int remotePort, int localPort) {
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    // Fails for files, pipes and unconnected sockets, which drops them from the search.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    // Unix sockets can pass both calls above but have no port.
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return false;
    return portOf(peer) == remotePort && portOf(local) == localPort && sameHost(peer, remote);
}

}  // namespace

int findPeerSocket(const std::string& remoteAddress, int remotePort, int localPort) {
    Address remote;
    if (!parseAddress(remoteAddress, remote)) return -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        int fd = -1;
        // Skips "." and ".." and the descriptor that this very listing has open.
        if (!descriptorName(entry->d_name, &fd) || fd == dirfd(dir)) continue;
        if (matches(fd, remote, remotePort, localPort)) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace sarv
