// The addresses that the station-logo client may connect: public internet
// addresses only, so that a DNS record or a remote document can never make
// the server reach into its own network.
#pragma once

#include <sys/socket.h>

namespace sarv {

// IPv4: everything outside the refused ranges. IPv6: IPv4-mapped and NAT64
// addresses by their IPv4 part; others only inside 2000::/3, less the
// documentation, Teredo and 6to4 prefixes. Other families: never.
bool isPublicAddress(const sockaddr* address);

}  // namespace sarv
