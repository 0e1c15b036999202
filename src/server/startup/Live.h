// The settings a running server can change, under one lock: the quality
// limits, the user limits and the token and tunnel switches, with the tunnel
// tick's state. Start-up builds it and owns it for the run; the admin hooks
// and the tunnel tick change it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "server/tunnel/TunnelSettings.h"

namespace sarv {

class Hub;
class Tunnel;
class WebServer;

// Lock order: mutex before any lock of the Hub or the web server, and never
// taken while one of those is held.
struct Live {
    std::mutex mutex;  // guards the fields that change while the server runs (marked)

    // Set before the Hub's and the web server's threads exist; read only after.
    Hub* hub = nullptr;
    WebServer* web = nullptr;
    std::string stateDir;     // empty when there is none
    std::string lanToken;     // --token or --token-file; empty otherwise
    std::string tunnelToken;  // --tunnel-token; empty otherwise
    std::string origin;       // host:port at which cloudflared reaches the server
    std::string linkHost;     // bound to one address: that address as links write it
    std::string port;         // decimal text
    bool https = true;

    // The eleven settings of settings.json. Guarded by mutex.
    std::array<double, 2> maxMargin{{10.0, 10.0}};  // by Origin; 0 lossless, else dB below the noise
    int maxUsers = 0;                               // 0: no limit
    int lanMaxUsers = 0;
    int tunnelMaxUsers = 5;
    bool lanTokenOn = false;    // lan_token
    bool lanRotate = false;     // lan_rotate
    bool tunnelOn = false;      // tunnel
    bool tunnelTokenOn = true;  // tunnel_token
    bool tunnelRotate = false;  // tunnel_rotate
    bool tunnelWhenRx = true;   // tunnel_when_rx

    // The tunnel tick's state. Guarded by mutex.
    // Set by the shutdown as it takes the tunnel out: from then on no tunnel
    // starts, whatever the admin page or a tick asks (cloudflared would
    // outlive the stop of everything else).
    bool stopping = false;
    bool tunnelWanted = false;
    int64_t noReceiverSinceMs = -1;  // steady ms since no receiver is offered; -1 not counting
    std::string tunnelStatus;
    std::shared_ptr<Tunnel> tunnel;         // the running tunnel; null when none
    std::string tunnelError;                // why the last start failed; empty after a start
    int64_t cloudflaredMissingLogMs = -1;   // when "cloudflared not found" was logged; -1: not since wanted

    // The tunnel's world (resolvers, service names, clock, log). Set before
    // the first tick; tests replace it.
    TunnelSettings tunnelSettings;

    // The rotate flags the Hub holds now. Guarded by mutex.
    bool lanRotateApplied = false;
    bool tunnelRotateApplied = false;

    std::set<std::string> fixed;                    // keys the command line settled
    std::map<std::string, std::string> savedFixed;  // their JSON text in settings.json at start
    // settings.json was there but could not be read: it is kept as it is.
    bool settingsUnreadable = false;

    std::array<int64_t, 2> cpuSample{{-1, -1}};  // the admin status's previous CPU sample
};

}  // namespace sarv
