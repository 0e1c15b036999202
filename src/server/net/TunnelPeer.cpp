/*
 * Decides from the peer's address whether a request comes from the tunnel's side, and from that
 * which address stands for the client. Every use of the header here rests on fromTunnelPeer, while
 * connectingIpRefused and clientLabel take the value that believedConnectingIp has already
 * filtered.
 */
#include "server/net/TunnelPeer.h"

#include "server/net/AddressText.h"

namespace sarv {
namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool fromTunnelPeer(const std::string& remote, const std::string& tunnelPeer) {
    if (!tunnelPeer.empty()) {
        const std::string bare = startsWith(remote, "::ffff:") ? remote.substr(7) : remote;
        return bare == tunnelPeer;
    }
    return remote == "::1" || startsWith(remote, "127.") || startsWith(remote, "::ffff:127.");
}

}  // namespace

std::string believedConnectingIp(const std::string& remoteAddress, const std::string& header,
                                 const std::string& tunnelPeer, bool tunnelRuns) {
    return tunnelRuns && fromTunnelPeer(remoteAddress, tunnelPeer) ? header : std::string();
}

TunnelRoute tunnelRoute(const std::string& remoteAddress, const std::string& cfConnectingIp,
                        const std::string& tunnelPeer, bool tunnelOn) {
    TunnelRoute route;
    route.fromTunnelPeer = fromTunnelPeer(remoteAddress, tunnelPeer);
    route.throughTunnel = route.fromTunnelPeer && tunnelOn && !cfConnectingIp.empty();
    return route;
}

bool connectingIpRefused(const std::string& believed) {
    // Empty means no client was named, so it passes; only non-empty text that does not normalise
    // is refused.
    return !believed.empty() && normaliseAddress(believed).empty();
}

std::string clientLabel(const std::string& remoteAddress, const std::string& believed) {
    const std::string through = normaliseAddress(believed);
    return through.empty() ? remoteAddress : "tunnel " + through;
}

std::string clientAddressText(const std::string& remoteAddress, const std::string& cfConnectingIp,
                              const std::string& tunnelPeer) {
    if (!cfConnectingIp.empty() && fromTunnelPeer(remoteAddress, tunnelPeer)) return cfConnectingIp;
    return remoteAddress;
}

}  // namespace sarv
