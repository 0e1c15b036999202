// What start-up hands the Hub: the command line's receivers, tokens, limits
// and caps, and the state directory.
#pragma once

#include <array>
#include <set>
#include <string>

#include "server/access/RateLimits.h"

namespace sarv {

struct Options {
    std::set<std::string> devices;  // --device serials; empty offers every receiver
    std::string lanToken;           // empty: control from this network needs no token
    bool lanRotate = false;         // replace the LAN token after its last holder has gone
    bool tunnel = false;            // the quick tunnel is on
    std::string tunnelPeer;         // where tunnel connections come from; empty: loopback
    std::string tunnelToken;
    bool tunnelRotate = false;
    std::string stateDir;           // empty when there is none
    // Highest quality per Origin, dB below the noise; 0 or less is lossless.
    std::array<double, 2> maxMargin{{10.0, 10.0}};
    RateLimits rates;        // --max-rate
    RateLimits tunnelRates;  // --tunnel-max-rate
    int maxUsers = 0;        // admitted sessions in all; 0 no limit
    int lanMaxUsers = 0;
    int tunnelMaxUsers = 5;
};

}  // namespace sarv
