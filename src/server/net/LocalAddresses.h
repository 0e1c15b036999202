// This host's IPv4 and IPv6 addresses that other hosts on the local network
// can reach, each with its interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sarv {

struct LocalAddress {
    std::string ifname;
    uint32_t ifindex = 0;  // 0 when the name has none
    int family = 0;        // AF_INET or AF_INET6
    unsigned char address[16] = {};  // network byte order; IPv4 in the first 4 bytes
    std::string text;      // as inet_ntop writes it, no brackets or zone
};

// The addresses of interfaces that are up and not loopback, sorted by
// interface index, family (IPv4 first) and text. IPv6 comes from the kernel's
// address table when it can be read, without link and host scope and without
// temporary, deprecated, tentative or failed-DAD addresses; otherwise from
// the interface list without link-local and multicast ones.
std::vector<LocalAddress> collectLocalAddresses();

// The same with the IPv6 address table read from the given file.
std::vector<LocalAddress> collectLocalAddresses(const std::string& inet6Table);

}  // namespace sarv
