/*
 * Carries the start-up settings from the command line into Live, and from Live into the Options
 * for the Hub. optionsFor takes levels, limits and switches from live, so changes made there after
 * initLive reach the Hub.
 */
#include "server/startup/LiveSetup.h"

#include "server/startup/ServerAddress.h"

namespace sarv {

void initLive(Live& live, const CommandLine& cl, const std::string& stateDir) {
    const Options& o = cl.options;
    live.stateDir = stateDir;
    live.https = !cl.http;
    live.fixed = cl.fixed;
    live.lanToken = o.lanToken;
    live.tunnelToken = o.tunnelToken;
    live.maxMargin = o.maxMargin;
    live.maxUsers = o.maxUsers;
    live.lanMaxUsers = o.lanMaxUsers;
    live.tunnelMaxUsers = o.tunnelMaxUsers;
    // Rotation needs a token, so --token-rotate turns the LAN token on even when none was given.
    live.lanTokenOn = !o.lanToken.empty() || cl.tokenRotate;
    live.lanRotate = cl.tokenRotate;
    live.tunnelOn = cl.tunnel;
    live.tunnelTokenOn = cl.tunnelTokenWanted;
    live.tunnelRotate = cl.tunnelTokenRotate;
    live.tunnelWhenRx = !cl.tunnelAlways;
    live.linkHost = linkHostOf(cl.bind);
    live.port = portNumberText(cl.port);
    live.origin = originOf(cl.bind, cl.port);
}

Options optionsFor(const CommandLine& cl, const Live& live) {
    Options o = cl.options;
    // --all wins over --device, whichever came first.
    if (cl.all) o.devices.clear();
    // Without caps of its own the tunnel gets the LAN's, all of them.
    if (!cl.tunnelCapsGiven) o.tunnelRates = o.rates;
    o.stateDir = live.stateDir;
    o.maxMargin = live.maxMargin;
    o.maxUsers = live.maxUsers;
    o.lanMaxUsers = live.lanMaxUsers;
    o.tunnelMaxUsers = live.tunnelMaxUsers;
    o.tunnel = live.tunnelOn;
    // A rotate flag is passed on only while its token is switched on, and for the tunnel only
    // while the tunnel is on too.
    o.lanRotate = live.lanTokenOn && live.lanRotate;
    o.tunnelRotate = live.tunnelOn && live.tunnelTokenOn && live.tunnelRotate;
    o.tunnelPeer = tunnelPeerOf(cl.bind);
    if (!live.lanTokenOn) o.lanToken.clear();
    if (!(live.tunnelOn && live.tunnelTokenOn)) o.tunnelToken.clear();
    return o;
}

}  // namespace sarv
