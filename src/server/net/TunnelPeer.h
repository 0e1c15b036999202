// Whether a request came through the quick tunnel. The tunnel's connector
// (cloudflared) connects from the tunnel peer address, loopback by default,
// and names the client in "CF-Connecting-IP". Anyone may send that header:
// it is believed only from the tunnel's side while the tunnel runs.
#pragma once

#include <string>

namespace sarv {

// The "CF-Connecting-IP" header as far as it is believed: the header of a
// request from the tunnel's side while the tunnel runs; otherwise empty.
std::string believedConnectingIp(const std::string& remoteAddress, const std::string& header,
                                 const std::string& tunnelPeer, bool tunnelRuns);

struct TunnelRoute {
    // The request's peer is the tunnel's side: its address, "::ffff:"
    // dropped, equals the tunnel peer address, or with none set, is loopback.
    bool fromTunnelPeer = false;
    // Besides, the tunnel is on and "CF-Connecting-IP" is not empty.
    bool throughTunnel = false;
};

TunnelRoute tunnelRoute(const std::string& remoteAddress, const std::string& cfConnectingIp,
                        const std::string& tunnelPeer, bool tunnelOn);

// The address a request speaks for: "CF-Connecting-IP" (as believed) from
// the tunnel's side when it is not empty, else the peer's address. The
// tunnel flag plays no part (bans and the admin page's label).
std::string clientAddressText(const std::string& remoteAddress, const std::string& cfConnectingIp,
                              const std::string& tunnelPeer);

// Whether a request is refused for the client the tunnel named (as
// believed): a name that is no address is no client a ban or a sign-in limit
// could ever hold.
bool connectingIpRefused(const std::string& believed);

// The admin page's name for a client (its sign-in limits go by it): "tunnel "
// and the address the tunnel named, in its one form, or else the peer's
// address as the library gives it.
std::string clientLabel(const std::string& remoteAddress, const std::string& believed);

}  // namespace sarv
