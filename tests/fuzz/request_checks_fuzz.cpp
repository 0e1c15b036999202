// Fuzz target for what the request checks read from a request's headers and
// peer: the Host header against the server's names, the Origin of a
// WebSocket upgrade against Host and X-Forwarded-Host, the User-Agent's
// browser, the client the tunnel names in "CF-Connecting-IP" (believed only
// from the tunnel's side while it runs), the admin page's label for a
// client, and the canonical text of an address. The input's lines are, in
// order: Host, two names of the server, Origin, X-Forwarded-Host, the peer's
// address, CF-Connecting-IP, the tunnel peer address, a flags line (its
// first byte: the tunnel runs, the tunnel flag) and the User-Agent. Beyond
// not crashing it checks that
// - an address's canonical text is empty or an address that reads back to
//   itself,
// - the Host check ignores letter case, accepts each of the server's plain
//   names (with or without a port), and accepts no header at all,
// - an Origin matches exactly when what follows its "://" equals Host or
//   X-Forwarded-Host in any case,
// - the tunnel's header is believed only from the tunnel's side while it
//   runs, a request counts as through the tunnel only then, and one whose
//   believed header is no address is refused,
// - the label names the tunnel's client by its canonical address, or else
//   the peer as it is,
// - the User-Agent gives one of the two embedder policies.
#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/net/AddressText.h"
#include "server/net/TunnelPeer.h"
#include "server/web/WebServer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isAddress(const std::string& text) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

void checkAddress(const std::string& text) {
    const std::string canonical = sarv::normaliseAddress(text);
    if (canonical.empty()) return;
    check(isAddress(canonical));
    check(sarv::normaliseAddress(canonical) == canonical);
}

void checkHost(const std::string& host, const std::vector<std::string>& names) {
    check(sarv::WebServer::hostAllowed(nullptr, names));
    const bool allowed = sarv::WebServer::hostAllowed(host.c_str(), names);
    std::vector<std::string> upperNames;
    for (const std::string& n : names) upperNames.push_back(upper(n));
    check(sarv::WebServer::hostAllowed(upper(host).c_str(), upperNames) == allowed);
    for (const std::string& name : names) {
        // A plain name: no port, no brackets, something left once one
        // trailing dot is gone.
        if (name.find_first_of(":[") != std::string::npos || name.empty() || name == ".") continue;
        check(sarv::WebServer::hostAllowed(name.c_str(), names));
        check(sarv::WebServer::hostAllowed((name + ":8073").c_str(), names));
    }
}

void checkOrigin(const std::string& origin, const std::string& host, const std::string& forwarded) {
    const bool matches = sarv::WebServer::originMatches(origin.c_str(), host.c_str(), forwarded.c_str());
    const size_t scheme = origin.find("://");
    const bool expected = scheme != std::string::npos &&
                          (strcasecmp(origin.c_str() + scheme + 3, host.c_str()) == 0 ||
                           strcasecmp(origin.c_str() + scheme + 3, forwarded.c_str()) == 0);
    check(matches == expected);
    check(!sarv::WebServer::originMatches(origin.c_str(), nullptr, nullptr));
    check(!sarv::WebServer::originMatches(nullptr, host.c_str(), forwarded.c_str()));
}

void checkTunnel(const std::string& remote, const std::string& cf, const std::string& tunnelPeer, bool runs,
                 bool on) {
    const std::string believed = sarv::believedConnectingIp(remote, cf, tunnelPeer, runs);
    const sarv::TunnelRoute route = sarv::tunnelRoute(remote, believed, tunnelPeer, on);
    check(believed.empty() || believed == cf);
    if (!runs) check(believed.empty());
    if (!route.fromTunnelPeer) check(believed.empty());
    check(!route.throughTunnel || (route.fromTunnelPeer && on && !believed.empty()));
    check(sarv::connectingIpRefused(believed) == (!believed.empty() && sarv::normaliseAddress(believed).empty()));
    const std::string client = sarv::clientAddressText(remote, believed, tunnelPeer);
    check(client == (believed.empty() ? remote : believed));
    const std::string canonical = sarv::normaliseAddress(believed);
    check(sarv::clientLabel(remote, believed) == (canonical.empty() ? remote : "tunnel " + canonical));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (fields.size() < 10) {
        const size_t end = input.find('\n', start);
        // C strings, as the library gives headers: cut at a NUL.
        std::string field = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        field = field.c_str();
        fields.push_back(field);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    fields.resize(10);
    const std::string& flags = fields[8];
    const bool runs = !flags.empty() && (flags[0] & 1) != 0;
    const bool on = !flags.empty() && (flags[0] & 2) != 0;
    for (const std::string& f : fields) checkAddress(f);
    checkHost(fields[0], {fields[1], fields[2]});
    checkOrigin(fields[3], fields[0], fields[4]);
    checkTunnel(fields[5], fields[6], fields[7], runs, on);
    const std::string policy = sarv::WebServer::embedderPolicyFor(fields[9].c_str());
    check(policy == "require-corp" || policy == "credentialless");
    check(std::string(sarv::WebServer::embedderPolicyFor(nullptr)) == "credentialless");
    return 0;
}
