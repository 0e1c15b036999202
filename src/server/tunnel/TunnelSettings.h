// What the quick tunnel takes from the world besides cloudflared itself: the
// public resolvers and ports of its address check, the quick-tunnel service's
// names, the clock of its waits and windows, and where its lines go. The
// production values are the defaults; tests replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sarv {

// Steady milliseconds. The real one reads std::chrono::steady_clock; a test's
// clock moves when the test says so and then calls Tunnel::timeChanged.
using TunnelNowMs = std::function<int64_t()>;

struct TunnelSettings {
    // The address check asks these two resolvers, in this order, directly
    // (two operators, so one outage does not fail every check).
    std::string resolvers[2] = {"1.1.1.1", "9.9.9.9"};
    int dnsPort = 53;
    int httpsPort = 443;
    // One deadline for a whole check: resolve, connect, handshake, request
    // and response together.
    int checkDeadlineMs = 15000;
    // Each resolver try, and each wait of the connection or TLS.
    int dnsTryMs = 2000;
    int ioTimeoutMs = 6000;

    // The quick-tunnel service: its hosts end in "." + domain; its API host
    // is never taken as a tunnel's address.
    std::string domain = "trycloudflare.com";
    std::string apiHost = "api.trycloudflare.com";

    TunnelNowMs nowMs;                                  // empty: the steady clock
    std::function<void(const std::string&)> log;        // whole lines; empty: standard error
    // Replaces the address check (host → whether it answered); empty: the
    // real check through the resolvers above.
    std::function<bool(const std::string& host)> check;
    // Told of each check's result once the run has acted on it; empty: none.
    std::function<void(bool answered)> checked;

    int64_t now() const;
    void writeLog(const std::string& text) const;
};

// The steady clock in milliseconds.
int64_t steadyNowMs();

}  // namespace sarv
