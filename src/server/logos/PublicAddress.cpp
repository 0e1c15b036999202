/*
 * Decides from a socket address alone whether it is a public one. IPv4 is refused by a list of
 * ranges and public otherwise; IPv6 must lie in one block and outside a few prefixes of it. IPv6
 * forms that embed an IPv4 address go through the IPv4 list, so they cannot bypass it.
 */
#include "server/logos/PublicAddress.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace sarv {
namespace {

struct Ipv4Range {
    uint32_t network;  // host order
    int prefixBits;
    const char* what;
};

constexpr uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Each network must have zeros below its prefix bits, or the masked comparison would never match
// it.
constexpr Ipv4Range kRefusedIpv4[] = {
    {ipv4(0, 0, 0, 0), 8, "this network"},
    {ipv4(10, 0, 0, 0), 8, "private"},
    {ipv4(100, 64, 0, 0), 10, "shared address space (carrier-grade NAT)"},
    {ipv4(127, 0, 0, 0), 8, "loopback"},
    {ipv4(169, 254, 0, 0), 16, "link-local"},
    {ipv4(172, 16, 0, 0), 12, "private"},
    {ipv4(192, 0, 0, 0), 24, "protocol assignments"},
    {ipv4(192, 0, 2, 0), 24, "documentation"},
    {ipv4(192, 168, 0, 0), 16, "private"},
    {ipv4(198, 18, 0, 0), 15, "benchmarking"},
    {ipv4(198, 51, 100, 0), 24, "documentation"},
    {ipv4(203, 0, 113, 0), 24, "documentation"},
    {ipv4(224, 0, 0, 0), 3, "multicast, reserved and broadcast"},
};

struct Ipv6Prefix {
    uint8_t bytes[16];
    int prefixBits;
    const char* what;
};

// Inside 2000::/3, yet not public.
constexpr Ipv6Prefix kRefusedGlobalIpv6[] = {
    {{0x20, 0x01, 0x0d, 0xb8}, 32, "documentation"},
    {{0x20, 0x01, 0x00, 0x00}, 32, "Teredo"},
    {{0x20, 0x02}, 16, "6to4"},
};

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr uint8_t kNat64Prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

bool ipv4Public(uint32_t address) {
    for (const Ipv4Range& r : kRefusedIpv4) {
        const uint32_t mask = r.prefixBits == 0 ? 0 : ~uint32_t{0} << (32 - r.prefixBits);
        if ((address & mask) == r.network) return false;
    }
    return true;
}

// Compares the whole bytes first, then the leading bits of the next one; for 20 bits that is two
// bytes and mask 0xf0.
bool prefixMatches(const uint8_t* address, const uint8_t* prefix, int bits) {
    const int whole = bits / 8;
    if (std::memcmp(address, prefix, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (address[whole] & mask) == (prefix[whole] & mask);
}

bool ipv6Public(const uint8_t* a) {
    // Must come before the 2000::/3 test, which would refuse both forms by their first byte.
    if (std::memcmp(a, kMappedPrefix, 12) == 0 || std::memcmp(a, kNat64Prefix, 12) == 0) {
        return ipv4Public(ipv4(a[12], a[13], a[14], a[15]));
    }
    // The mask keeps the top three bits, so first bytes 0x20 to 0x3f pass.
    if ((a[0] & 0xe0) != 0x20) return false;  // outside 2000::/3
    for (const Ipv6Prefix& p : kRefusedGlobalIpv6) {
        if (prefixMatches(a, p.bytes, p.prefixBits)) return false;
    }
    return true;
}

}  // namespace

// The family decides how many bytes are read, so address must point to a full sockaddr_in or
// sockaddr_in6 for those families.
bool isPublicAddress(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return ipv4Public(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return ipv6Public(in6.sin6_addr.s6_addr);
    }
    return false;
}

}  // namespace sarv
