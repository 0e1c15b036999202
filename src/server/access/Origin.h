// Where a page comes from: this network, or the internet through the quick
// tunnel. Tokens, quality limits, rate caps and user limits are kept per origin.
#pragma once

namespace sarv {

enum class Origin : int { Lan = 0, Tunnel = 1 };

inline constexpr int kOriginCount = 2;

constexpr int originIndex(Origin o) { return static_cast<int>(o); }

// "LAN" or "tunnel", as the log lines name an origin.
constexpr const char* originLogName(Origin o) { return o == Origin::Lan ? "LAN" : "tunnel"; }

}  // namespace sarv
