// Where pages reach the server: the listening URLs of the banner, the LAN
// page link, the admin page's links and this host's LAN addresses.
#pragma once

#include <string>
#include <vector>

namespace sarv {

// One address of the system's interface list.
struct InterfaceAddress {
    std::string name;
    unsigned flags = 0;  // IFF_*
    int family = 0;      // AF_INET or AF_INET6
    unsigned char address[16] = {};
};

// The system's list (getifaddrs); *ok false when it cannot be read.
std::vector<InterfaceAddress> interfaceAddresses(bool* ok = nullptr);

// scheme://ADDRESS:PORT/FRAGMENT for every address the server listens on,
// joined by spaces: bound to 0.0.0.0 or ::, the up and running interfaces'
// IPv4 addresses (and, bound to ::, their IPv6 ones but link-local, in
// brackets); otherwise, or when there are none, the bind address itself.
std::string listeningUrls(const std::string& bind, const std::string& port, const std::string& scheme,
                          const std::string& fragment, const std::vector<InterfaceAddress>& interfaces);

// The IPv4 addresses of real LAN interfaces: up and running, not loopback or
// point-to-point, not a container or VM bridge, not link-local (169.254/16).
std::vector<std::string> lanAddresses(const std::vector<InterfaceAddress>& interfaces);
std::vector<std::string> lanAddresses();

// The page link for this network: the mDNS name in use, else the first
// listening URL that is not a 127.0.0.1 one; empty when there is none.
std::string lanPageLink(const std::string& scheme, const std::string& mdnsNameInUse, const std::string& port,
                        const std::string& listeningUrlsWithoutFragment);

// The admin page's links, joined by spaces: one per address (the link host
// when bound to one address, else the LAN addresses), then the mDNS name in
// use; scheme://localhost:PORT/admin/ when there is none.
std::string adminLinks(const std::string& scheme, const std::string& linkHost,
                       const std::vector<std::string>& lanAddressList, const std::string& mdnsNameInUse,
                       const std::string& port);

}  // namespace sarv
