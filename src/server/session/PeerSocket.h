// Finding the descriptor of a connection's socket from its two ends, so that
// a session can shut its connection down (the web server's library keeps the
// descriptor to itself).
#pragma once

#include <string>

namespace sarv {

// The first descriptor of this process that is a TCP socket connected to
// remoteAddress:remotePort on the local port localPort; -1 when there is none
// or the address is no IP address.
int findPeerSocket(const std::string& remoteAddress, int remotePort, int localPort);

}  // namespace sarv
