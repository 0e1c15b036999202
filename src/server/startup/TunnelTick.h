// The tunnel tick: whether the quick tunnel is wanted now (switched on and,
// unless it runs always, a receiver offered, with 60 s of grace after the
// last one went), starting and stopping it, and wiring a started tunnel into
// the web server's host check and the Hub's links and tokens. main runs it
// about once a second; the admin page runs it after changing a switch.
#pragma once

#include <memory>
#include <string>

#include "server/startup/Live.h"

namespace sarv {

class Tunnel;

inline constexpr int64_t kNoReceiverGraceMs = 60'000;
inline constexpr int64_t kMissingLogEveryMs = 60'000;

// Takes the Live lock itself; lets a stopped tunnel go after releasing it.
void tunnelTick(Live& live);

// Expects live.mutex. An error text, empty when the tunnel was started;
// "the server is stopping" once the shutdown has begun.
std::string startTunnelLocked(Live& live);

// Expects live.mutex. The tunnel taken out of live (null when none ran); the
// caller lets go of it only after releasing the lock: its destruction waits
// for cloudflared to end.
std::shared_ptr<Tunnel> stopTunnelLocked(Live& live);

// What the admin page shows of the tunnel, taken under the Live lock.
struct TunnelView {
    bool on = false;            // the tunnel setting
    bool whenReceiver = true;   // runs only while a receiver is offered
    bool running = false;       // a tunnel object exists
    std::string status;         // the tick's text: waiting, the countdown, or empty
    std::string state;          // the running tunnel's state text
    std::string url;            // "https://" + host while it answers
    std::string host;           // its host once found
    std::string error;          // why it could not start; empty when it could
    bool cloudflaredFound = false;
};
TunnelView tunnelView(Live& live);

// Switches the tunnel on or off (the admin page, after its own checks of the
// setting) and runs the tick at once. False with *error when it cannot be
// switched on: there is no state directory.
bool switchTunnel(Live& live, bool on, std::string* error);

}  // namespace sarv
