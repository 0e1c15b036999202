// Whether a request came through the quick tunnel. The tunnel's connector
// (cloudflared) connects from the tunnel peer address, loopback by default,
// and names the client in "CF-Connecting-IP".
#pragma once

#include <string>

namespace sarv {

struct TunnelRoute {
    // The request's peer is the tunnel's side: its address, "::ffff:"
    // dropped, equals the tunnel peer address, or with none set, is loopback.
    bool fromTunnelPeer = false;
    // Besides, the tunnel is on and "CF-Connecting-IP" is not empty.
    bool throughTunnel = false;
};

TunnelRoute tunnelRoute(const std::string& remoteAddress, const std::string& cfConnectingIp,
                        const std::string& tunnelPeer, bool tunnelOn);

// The address a request speaks for: "CF-Connecting-IP" from the tunnel's
// side when it is not empty, else the peer's address. The tunnel flag plays
// no part (bans and the admin page's label).
std::string clientAddressText(const std::string& remoteAddress, const std::string& cfConnectingIp,
                              const std::string& tunnelPeer);

}  // namespace sarv
