/*
 * Turns the tunnel settings and the Hub's word on receivers into a running or stopped Tunnel.
 * tunnelTick asks decideWanted and acts only when the answer differs from whether live.tunnel
 * exists, through startTunnelLocked or stopTunnelLocked. switchTunnel changes the setting and
 * leaves the work to the tick, and tunnelView copies the state out for display. The shared state
 * lives in Live under live.mutex, while the Tunnel is held by shared pointers so that the last one
 * can be dropped after the lock is released.
 */
#include "server/startup/TunnelTick.h"

#include <utility>

#include "server/hub/Hub.h"
#include "server/startup/StartupPaths.h"
#include "server/tunnel/FindExecutable.h"
#include "server/tunnel/Tunnel.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

constexpr const char* kWaiting = "waiting for a receiver";
constexpr const char* kNoStateDir = "no state directory for the tunnel";
constexpr const char* kNotInstalled = "cloudflared is not installed on the server";
constexpr const char* kStopping = "the server is stopping";

std::string countdownText(int64_t seconds) { return "stopping in " + std::to_string(seconds) + " s: no receiver"; }

// The tick's decision, with its state and status text brought up to date.
bool decideWanted(Live& live, bool receiverOffered, int64_t nowMs) {
    // A noReceiverSinceMs of -1 means that no countdown is running; each path that ends the
    // countdown sets it back.
    if (!live.tunnelOn) {
        live.tunnelWanted = false;
        live.noReceiverSinceMs = -1;
        live.tunnelStatus.clear();
        return false;
    }
    // A receiver that returns during the grace clears the countdown, so the next loss gets the
    // full 60 s again.
    if (!live.tunnelWhenRx || receiverOffered) {
        live.tunnelWanted = true;
        live.noReceiverSinceMs = -1;
        live.tunnelStatus.clear();
        return true;
    }
    // The grace only keeps a wanted tunnel going. One that is not wanted yet waits for a receiver
    // without a countdown.
    if (!live.tunnelWanted) {
        live.tunnelStatus = kWaiting;
        return false;
    }
    if (live.noReceiverSinceMs < 0) {
        live.noReceiverSinceMs = nowMs;
        live.tunnelStatus = countdownText(kNoReceiverGraceMs / 1000);
        return true;
    }
    const int64_t elapsedMs = nowMs - live.noReceiverSinceMs;
    if (elapsedMs >= kNoReceiverGraceMs) {
        live.tunnelWanted = false;
        live.noReceiverSinceMs = -1;
        live.tunnelStatus = kWaiting;
        return false;
    }
    // The seconds are rounded up, so the text does not reach 0 while the tunnel still runs: after
    // 59500 ms, (60000 + 999 - 59500) / 1000 gives 1.
    live.tunnelStatus = countdownText((kNoReceiverGraceMs + 999 - elapsedMs) / 1000);
    return true;
}

// "cloudflared not found" when the tunnel has just become wanted, then at
// most once a minute while it stays wanted and missing.
void logMissing(Live& live, int64_t nowMs) {
    // A negative time means nothing has been logged since the tunnel became wanted, so the first
    // miss is logged at once. tunnelTick sets it back to -1 when the tunnel is no longer wanted.
    if (live.cloudflaredMissingLogMs >= 0 && nowMs - live.cloudflaredMissingLogMs < kMissingLogEveryMs) return;
    live.cloudflaredMissingLogMs = nowMs;
    live.tunnelSettings.writeLog(
        std::string("vantrel-sarv: tunnel: cloudflared not found; no tunnel. Install it from Cloudflare's apt "
                    "repository:\n") +
        cloudflaredInstallHint());
}

}  // namespace

std::string startTunnelLocked(Live& live) {
    if (live.stopping) return kStopping;
    if (live.stateDir.empty()) return kNoStateDir;
    const std::string program = findExecutable(selfExePath());
    if (program.empty()) {
        logMissing(live, live.tunnelSettings.now());
        return kNotInstalled;
    }
    const std::string token = live.hub != nullptr ? live.hub->currentToken(Origin::Tunnel) : std::string();
    const std::string originUrl = std::string(live.https ? "https://" : "http://") + live.origin;
    auto tunnel = std::make_shared<Tunnel>(program, originUrl, live.https, token, live.stateDir + "/cloudflared.yml",
                                           live.tunnelSettings);
    tunnel->start();
    // This callback and the two below each hold a reference to the tunnel. They keep it alive
    // until stopTunnelLocked clears them, even after live has let go of it.
    if (live.web != nullptr) live.web->setTunnelNameProvider([tunnel] { return tunnel->hostName(); });
    if (live.hub != nullptr) {
        live.hub->setLinkCallback(Origin::Tunnel, [tunnel] {
            const std::string url = tunnel->url();
            // An empty address stays empty, so that a lone "/" is not given out as a link.
            return url.empty() ? url : url + "/";
        });
        live.hub->setTokenCallback([tunnel](Origin origin, const std::string& replaced) {
            if (origin == Origin::Tunnel) tunnel->setToken(replaced);
        });
    }
    live.tunnel = std::move(tunnel);
    return {};
}

std::shared_ptr<Tunnel> stopTunnelLocked(Live& live) {
    // The callbacks must go before the tunnel is handed over; otherwise their references would
    // keep it alive after the caller drops its own.
    if (live.hub != nullptr) {
        live.hub->setTokenCallback({});
        live.hub->setLinkCallback(Origin::Tunnel, {});
    }
    if (live.web != nullptr) live.web->setTunnelNameProvider({});
    // The move leaves live.tunnel null, which is what lets a later tick start a new tunnel.
    return std::move(live.tunnel);
}

void tunnelTick(Live& live) {
    std::shared_ptr<Tunnel> stopped;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        const int64_t nowMs = live.tunnelSettings.now();
        const bool receiverOffered = live.hub != nullptr && live.hub->anyReceiverOffered();
        const bool wanted = decideWanted(live, receiverOffered, nowMs);
        if (!wanted) {
            live.cloudflaredMissingLogMs = -1;
            live.tunnelError.clear();
        }
        if (wanted && !live.tunnel) {
            // A failed start leaves live.tunnel null, so the next tick tries again; cloudflared
            // installed while the server runs is found that way.
            live.tunnelError = startTunnelLocked(live);
            if (live.tunnelError.empty() && live.tunnelWhenRx) {
                live.tunnelSettings.writeLog("vantrel-sarv: tunnel: started (a receiver is offered)\n");
            }
        } else if (!wanted && live.tunnel) {
            stopped = stopTunnelLocked(live);
            // With the setting still on, only the end of the grace can have stopped the tunnel. A
            // tunnel that was switched off must not be logged with that reason.
            if (live.tunnelOn) {
                live.tunnelSettings.writeLog("vantrel-sarv: tunnel: stopped (no receiver for " +
                                             std::to_string(kNoReceiverGraceMs / 1000) + " s)\n");
            }
        }
    }
    // The last reference: cloudflared is stopped here, outside every lock.
    stopped.reset();
}

TunnelView tunnelView(Live& live) {
    std::shared_ptr<Tunnel> tunnel;
    TunnelView view;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        view.on = live.tunnelOn;
        view.whenReceiver = live.tunnelWhenRx;
        view.status = live.tunnelStatus;
        view.error = live.tunnelError;
        tunnel = live.tunnel;
    }
    // The search for the program runs after the lock is released, so it does not hold up other
    // users of live.
    view.cloudflaredFound = !findExecutable(selfExePath()).empty();
    // The copied pointer keeps the tunnel valid here even if a tick takes it out of live
    // meanwhile.
    if (tunnel) {
        view.running = true;
        view.state = tunnel->state();
        view.url = tunnel->url();
        view.host = tunnel->hostName();
    }
    return view;  // should this be the last reference, the tunnel ends here, outside the lock
}

bool switchTunnel(Live& live, bool on, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        // Only switching on can be refused; switching off is accepted during shutdown and without
        // a state directory too.
        if (on && (live.stopping || live.stateDir.empty())) {
            if (error != nullptr) *error = live.stopping ? kStopping : kNoStateDir;
            return false;
        }
        live.tunnelOn = on;
        if (live.hub != nullptr) live.hub->setTunnelOn(on);
    }
    // tunnelTick locks live.mutex itself, and a std::mutex must not be locked twice by one thread,
    // so the block above has to end first. A failed start still returns true here; its reason is
    // in live.tunnelError.
    tunnelTick(live);
    return true;
}

}  // namespace sarv
