/*
 * Builds the address list from two sources: getifaddrs gives the usable interface names and the
 * IPv4 entries, and the kernel's IPv6 table gives IPv6 entries with the flags and scope that
 * getifaddrs does not report. The interface walk has to come first, because the table is filtered
 * by the names it gathers. IPv6 addresses seen during the walk are held aside and used only if the
 * table cannot be opened. Both paths build their entries through entryOf, and the merged list is
 * sorted at the end.
 */
#include "server/net/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace sarv {
namespace {

// Flags of the kernel's IPv6 address table that make an address unfit to
// publish: temporary (0x01), failed DAD (0x08), deprecated (0x20), tentative
// (0x40).
constexpr unsigned kUnusableInet6Flags = 0x69;
constexpr unsigned kScopeLink = 0x20;
constexpr unsigned kScopeHost = 0x10;

LocalAddress entryOf(const char* name, uint32_t index, int family, const void* bytes) {
    LocalAddress entry;
    entry.ifname = name;
    entry.ifindex = index;
    entry.family = family;
    // For IPv4 only 4 bytes are copied, and the other 12 stay zero from the member's initialiser.
    // The caller's bytes must already be in network order.
    std::memcpy(entry.address, bytes, family == AF_INET ? 4 : 16);
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, entry.address, text, sizeof text) != nullptr) entry.text = text;
    return entry;
}

bool isLinkLocalOrMulticast(const unsigned char* a) {
    // The mask keeps the top two bits of the second byte, so fe80 to febf count as link-local
    // (0xbf & 0xc0 is 0x80) while fec0 does not.
    return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || a[0] == 0xff;
}

// Reads the kernel's table; false when it cannot be opened.
bool readInet6Table(const std::string& path, const std::set<std::string>& usable, std::vector<LocalAddress>& out) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char hex[33], name[17];
    unsigned index = 0, prefix = 0, scope = 0, flags = 0;
    while (std::fscanf(f, "%32s %x %x %x %x %16s", hex, &index, &prefix, &scope, &flags, name) == 6) {
        // Exactly 32 digits are needed because the loop below reads pairs up to offset 30; a
        // shorter string would send it past the terminator.
        if (usable.count(name) == 0 || std::strlen(hex) != 32) continue;
        if (scope == kScopeLink || scope == kScopeHost || (flags & kUnusableInet6Flags) != 0) continue;
        unsigned char bytes[16];
        bool parsed = true;
        for (int i = 0; i < 16 && parsed; ++i) {
            unsigned byte = 0;
            parsed = std::sscanf(hex + 2 * i, "%2x", &byte) == 1;
            bytes[i] = static_cast<unsigned char>(byte);
        }
        if (parsed) out.push_back(entryOf(name, index, AF_INET6, bytes));
    }
    std::fclose(f);
    return true;
}

}  // namespace

std::vector<LocalAddress> collectLocalAddresses() { return collectLocalAddresses("/proc/net/if_inet6"); }

std::vector<LocalAddress> collectLocalAddresses(const std::string& inet6Table) {
    std::vector<LocalAddress> result, inet6;
    std::set<std::string> usable;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
            // The name is recorded before the null check, so an interface listed without an
            // address can still have its table rows accepted.
            usable.insert(it->ifa_name);
            if (it->ifa_addr == nullptr) continue;
            const uint32_t index = ::if_nametoindex(it->ifa_name);
            if (it->ifa_addr->sa_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
                result.push_back(entryOf(it->ifa_name, index, AF_INET, &sin->sin_addr));
            } else if (it->ifa_addr->sa_family == AF_INET6) {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
                if (!isLinkLocalOrMulticast(sin6->sin6_addr.s6_addr)) {
                    inet6.push_back(entryOf(it->ifa_name, index, AF_INET6, &sin6->sin6_addr));
                }
            }
        }
        ::freeifaddrs(list);
    }
    // The fallback depends on opening the table, not on finding rows: a readable table with no
    // fitting row adds no IPv6 address.
    if (!readInet6Table(inet6Table, usable, result)) result.insert(result.end(), inet6.begin(), inet6.end());
    std::sort(result.begin(), result.end(), [](const LocalAddress& a, const LocalAddress& b) {
        if (a.ifindex != b.ifindex) return a.ifindex < b.ifindex;
        if (a.family != b.family) return a.family < b.family;
        return a.text < b.text;
    });
    return result;
}

}  // namespace sarv
