#include "server/startup/ServerAddress.h"

#include <cstdlib>

#include "server/net/AddressText.h"

namespace sarv {
namespace {

bool bindsAll(const std::string& bind) { return bind.empty() || bind == "0.0.0.0" || bind == "::"; }

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::string linkHostOf(const std::string& bind) { return bindsAll(bind) ? std::string() : bracketed(bind); }

std::string portNumberText(const std::string& port) {
    // strtol reads white space, a sign and the digits up to the first other
    // character; the command line has already refused anything else.
    return std::to_string(std::strtol(port.c_str(), nullptr, 10));
}

std::string originOf(const std::string& bind, const std::string& port) {
    std::string host;
    if (bind.empty() || bind == "0.0.0.0") {
        host = "127.0.0.1";
    } else if (bind == "::") {
        host = "[::1]";
    } else {
        host = bracketed(bind);
    }
    return host + ":" + port;
}

std::string tunnelPeerOf(const std::string& bind) {
    if (bindsAll(bind)) return {};
    // "0:0:0:0:0:0:0:1" and "::1" must name the same peer, or tunnel pages
    // would count as pages of this network.
    const std::string canonical = normaliseAddress(bind);
    return canonical.empty() ? bind : canonical;
}

}  // namespace sarv
