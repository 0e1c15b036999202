// The forms of the bind address and port that the links, the tunnel and the
// Hub use.
#pragma once

#include <string>

namespace sarv {

// Bound to one address: that address as links write it (IPv6 in brackets).
// Bound to all (0.0.0.0, :: or empty): empty.
std::string linkHostOf(const std::string& bind);

// The port text read as a decimal number and written back, so a leading zero
// is dropped; "0" when it holds no number.
std::string portNumberText(const std::string& port);

// host:port at which a local client (cloudflared) reaches the server.
std::string originOf(const std::string& bind, const std::string& port);

// The address from which the Hub takes tunnel connections, in the canonical
// form client addresses are compared in; empty (loopback) when bound to all.
std::string tunnelPeerOf(const std::string& bind);

}  // namespace sarv
