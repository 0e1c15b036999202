// vantrel-sarv: the server's entry point. main owns everything that lives
// for the whole run; each step of the start-up below is one function, in the
// order the server comes up, and shutdown takes it all down in reverse.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Heap.h"
#include "server/access/Origin.h"
#include "server/access/ValueTexts.h"
#include "server/admin/AdminPage.h"
#include "server/admin/AdminPassword.h"
#include "server/admin/SystemStatus.h"
#include "server/hub/Hub.h"
#include "server/hub/Options.h"
#include "server/mdns/Mdns.h"
#include "server/net/HostName.h"
#include "server/receivers/EmbeddedService.h"
#include "server/session/SharedRx.h"
#include "server/startup/AdminHooks.h"
#include "server/startup/CommandLine.h"
#include "server/startup/Listing.h"
#include "server/startup/Live.h"
#include "server/startup/LiveSetup.h"
#include "server/startup/OriginToken.h"
#include "server/startup/PageLinks.h"
#include "server/startup/RunLoop.h"
#include "server/startup/ServerTls.h"
#include "server/startup/Settings.h"
#include "server/startup/StartupPaths.h"
#include "server/startup/StateDirectory.h"
#include "server/startup/TunnelTick.h"
#include "server/startup/Version.h"
#include "server/startup/WebFrontEnd.h"
#include "server/state/TokenFile.h"
#include "server/tunnel/Tunnel.h"
#include "zovizid_api.h"

namespace {

// The state directory, or why there is none. The run cannot go on without
// one when the self-signed certificate, the tunnel or a rotating token must
// be kept there.
bool findStateDirectory(const sarv::CommandLine& cl, std::string& stateDir) {
    std::string error;
    std::vector<std::string> notes;
    stateDir =
        sarv::resolveStateDirectory(cl.stateDir, sarv::StateDirectoryEnvironment::ofProcess(), error, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "vantrel-sarv: %s\n", note.c_str());
    if (!stateDir.empty()) return true;
    const bool needed = (!cl.http && cl.certFile.empty()) || cl.tunnel || cl.tokenRotate;
    if (needed) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        return false;
    }
    std::fprintf(stderr, "vantrel-sarv: warning: %s; no max-rates.json or settings.json\n", error.c_str());
    return true;
}

// The LAN and tunnel tokens the command line left to the state directory.
bool loadTokens(sarv::Live& live, sarv::Options& options) {
    std::string error;
    if (live.lanTokenOn && options.lanToken.empty() &&
        !sarv::loadOriginToken("LAN", "lan-token", live.stateDir, options.lanToken, error)) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        return false;
    }
    if (live.tunnelOn && live.tunnelTokenOn && options.tunnelToken.empty() &&
        !sarv::loadOriginToken("tunnel:", "token", live.stateDir, options.tunnelToken, error)) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        return false;
    }
    live.lanRotateApplied = options.lanRotate;
    live.tunnelRotateApplied = options.tunnelRotate;
    return true;
}

void logStartWarnings(const sarv::CommandLine& cl, const sarv::Live& live, const sarv::Options& options,
                      const std::string& webRoot) {
    if (options.lanToken.empty()) {
        std::fprintf(
            stderr,
            "vantrel-sarv: no LAN token: anyone on the network who can reach port %s can take control "
            "of the receivers\n",
            cl.port.c_str());
    }
    if (live.tunnelOn && !live.tunnelTokenOn) {
        std::fprintf(
            stderr,
            "vantrel-sarv: warning: no tunnel token: anyone with the tunnel's address can take control "
            "of the receivers\n");
    }
    if (cl.http) {
        std::fprintf(stderr,
                     "vantrel-sarv: warning: --http: plain HTTP; browsers allow audio only from "
                     "http://localhost, other hosts need HTTPS (a reverse proxy)\n");
    }
    if (!sarv::statPath(webRoot)) {
        std::fprintf(stderr, "vantrel-sarv: warning: no web client at %s (--webroot)\n", webRoot.c_str());
    }
}

// The admin password, unless --no-admin; empty: no admin page this run.
std::string loadAdminPassword(const sarv::CommandLine& cl, const std::string& stateDir) {
    if (!cl.admin) return "";
    bool made = false;
    std::string error;
    const std::string password = sarv::loadOrMakeAdminPassword(stateDir, &made, &error);
    if (!error.empty()) std::fprintf(stderr, "vantrel-sarv: admin: %s\n", error.c_str());
    if (made) {
        std::fprintf(stderr, "vantrel-sarv: admin: password made and kept in %s/%s\n", stateDir.c_str(),
                     "admin-password");
    }
    return password;
}

// Publishes NAME.local and the page service, unless --no-mdns; the name in
// use after up to 3 s, empty when none was published by then.
std::string startMdns(const sarv::CommandLine& cl, const std::string& host,
                      std::unique_ptr<sarv::Mdns>& mdns) {
    if (!cl.mdns) return "";
    const std::string instance = "Vantrel (" + host.substr(0, host.find('.')) + ")";
    const int port = static_cast<int>(std::strtol(cl.port.c_str(), nullptr, 10));
    mdns = std::make_unique<sarv::Mdns>(cl.mdnsName, cl.http ? "_http._tcp" : "_https._tcp", instance, port);
    if (!mdns->start()) return "";
    return mdns->publishedName(3000);
}

sarv::WebFrontEndSettings webSettingsFor(const sarv::CommandLine& cl, const std::string& webRoot,
                                         const sarv::ServerTls& tls, sarv::Mdns* mdns) {
    sarv::WebFrontEndSettings settings;
    settings.bind = cl.bind;
    settings.port = cl.port;
    settings.webRoot = webRoot;
    settings.certFile = tls.certFile;
    settings.keyFile = tls.keyFile;
    settings.logos = cl.logos;
    settings.serverName = sarv::kServerName;
    settings.allowHosts = cl.allowHosts;
    // Asked again at every use: a name published (or renamed) later counts too.
    settings.mdnsName = [mdns] { return mdns != nullptr ? mdns->publishedName(0) : std::string(); };
    return settings;
}

// The banner, the page links and what the server offers, once it serves.
void logServing(const sarv::CommandLine& cl, const sarv::Options& options, const std::string& webRoot,
                const std::string& mdnsNameInUse, const sarv::ServerTls& tls, sarv::Hub& hub) {
    const std::string scheme = cl.http ? "http" : "https";
    const std::string fragment =
        options.lanToken.empty() ? "" : "#token=" + sarv::urlEscape(options.lanToken);
    const std::vector<sarv::InterfaceAddress> interfaces = sarv::interfaceAddresses();
    std::fprintf(
        stderr, "vantrel-sarv %s: listening on %s (web client %s, WebSocket %s)\n", sarv::kServerVersion,
        sarv::listeningUrls(cl.bind, cl.port, scheme, fragment, interfaces).c_str(), webRoot.c_str(), "/iq");
    const std::string lanLink = sarv::lanPageLink(
        scheme, mdnsNameInUse, cl.port, sarv::listeningUrls(cl.bind, cl.port, scheme, "", interfaces));
    hub.setLinkCallback(sarv::Origin::Lan, [lanLink] { return lanLink; });
    if (!mdnsNameInUse.empty()) {
        std::fprintf(stderr, "vantrel-sarv: on this network: %s://%s:%s/%s\n", scheme.c_str(),
                     mdnsNameInUse.c_str(), cl.port.c_str(), fragment.c_str());
    }
    if (!tls.fingerprint.empty()) {
        std::fprintf(stderr, "vantrel-sarv: TLS certificate SHA-256 %s\n", tls.fingerprint.c_str());
    }
    std::fprintf(stderr, "vantrel-sarv: IQ quality up to %s on this network, %s through the tunnel\n",
                 sarv::marginText(options.maxMargin[0]).c_str(),
                 sarv::marginText(options.maxMargin[1]).c_str());
    if (options.rates.defaultCap > 0) {
        std::fprintf(
            stderr,
            "vantrel-sarv: sample rate up to %s (--max-rate) where a receiver has no limit of its own\n",
            sarv::rateText(options.rates.defaultCap).c_str());
    }
}

// Builds the Hub and the web server, serves until a stop signal, and takes
// them down again: the quick tunnel first (cloudflared ends), the web server
// (no request or WebSocket callback runs after it), the mDNS publisher (its
// goodbye), then the Hub (its thread joined). False when the web server
// could not start.
bool serveUntilStopped(const sarv::CommandLine& cl, sarv::EmbeddedService& service,
                       const sarv::Options& options, sarv::Live& live, const std::string& webRoot,
                       const std::string& mdnsNameInUse, const sarv::ServerTls& tls,
                       std::unique_ptr<sarv::Mdns>& mdns, const std::string& adminPassword) {
    sarv::ZovizidRxApi rxApi(&service);  // outlives the Hub and its receivers
    sarv::HubHooks hooks;
    sarv::useSharedReceivers(hooks, rxApi);
    sarv::Hub hub(service, options, std::move(hooks));
    sarv::WebFrontEnd web(hub);
    live.hub = &hub;
    live.web = web.server();
    // Declared after the web server: destroyed before it, stopped after it.
    sarv::AdminPage admin(adminPassword,
                          sarv::makeAdminHooks(live, zovizid::platform::steadyNow(), sarv::programSystemSources()));
    sarv::WebFrontEndSettings settings = webSettingsFor(cl, webRoot, tls, mdns.get());
    if (!adminPassword.empty()) settings.admin = &admin;
    std::string error;
    if (!web.start(settings, error)) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        return false;
    }
    logServing(cl, options, webRoot, mdnsNameInUse, tls, hub);
    if (!adminPassword.empty()) {
        const std::vector<std::string> lan = live.linkHost.empty() ? sarv::lanAddresses() : std::vector<std::string>{};
        std::fprintf(stderr, "vantrel-sarv: admin page %s password %s\n",
                     sarv::adminLinks(cl.http ? "http" : "https", live.linkHost, lan, mdnsNameInUse, cl.port).c_str(),
                     adminPassword.c_str());
    }

    sarv::tunnelTick(live);
    if (!sarv::installStopSignals())
        std::fprintf(stderr, "vantrel-sarv: warning: the stop signals are not caught\n");
    sarv::runLoop([&live] { sarv::tunnelTick(live); });

    std::shared_ptr<sarv::Tunnel> tunnel;
    {
        // From here no tunnel starts: the web server still answers the admin
        // page until it stops, and its switch must not start cloudflared anew.
        std::lock_guard<std::mutex> lock(live.mutex);
        live.stopping = true;
        tunnel = sarv::stopTunnelLocked(live);
    }
    tunnel.reset();  // cloudflared ends here, outside the lock
    web.stop();
    mdns.reset();  // its goodbye, or Avahi's withdrawal
    live.web = nullptr;
    live.hub = nullptr;
    return true;  // the web server, then the Hub (its thread joined)
}

// Everything after the receiver API is open: prepare, build, serve, stop.
int serve(const sarv::CommandLine& cl, sarv::EmbeddedService& service, const std::string& webRoot) {
    std::string stateDir;
    if (!findStateDirectory(cl, stateDir)) return 1;
    sarv::Live live;
    sarv::initLive(live, cl, stateDir);
    sarv::loadSettings(live);
    sarv::Options options = sarv::optionsFor(cl, live);
    if (!loadTokens(live, options)) return 1;
    const std::string adminPassword = loadAdminPassword(cl, stateDir);
    const std::string host = sarv::hostName();
    std::unique_ptr<sarv::Mdns> mdns;
    const std::string mdnsNameInUse = startMdns(cl, host, mdns);
    sarv::ServerTls tls;
    std::string error;
    if (!sarv::prepareTls(cl, stateDir, mdnsNameInUse, host, tls, error)) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        return 1;
    }
    logStartWarnings(cl, live, options, webRoot);

    if (!serveUntilStopped(cl, service, options, live, webRoot, mdnsNameInUse, tls, mdns, adminPassword)) {
        zovizid_api_Close();
        return 1;
    }
    zovizid_api_Close();
    // Last: every thread that logs (sessions, the Hub, the mDNS responder)
    // has ended, so nothing follows this line.
    std::fprintf(stderr, "vantrel-sarv: stopping\n");
    return 0;  // then Live and the embedded service go, in that order
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread allocates: the arenas made later are the bound's.
    if (!zovizid::platform::boundHeap())
        std::fprintf(stderr, "vantrel-sarv: warning: the allocator kept its own arena and mapping limits\n");
    sarv::CommandLine cl;
    if (const int code = sarv::parseCommandLine(argc, argv, cl, stdout, stderr);
        code != sarv::kCommandLineGoOn) {
        return code;
    }
    if (!cl.list) sarv::holdStopSignals();
    const std::string firmwareDir = sarv::firmwareDirectory(cl.firmwareDir);
    const std::string webRoot = sarv::webRootDirectory(cl.webRoot);
    // Built first and destroyed last: its thread outlives everything that
    // calls the receiver API.
    sarv::EmbeddedService service;
    if (!service.start(firmwareDir, cl.logLevel())) {
        std::fprintf(stderr, "vantrel-sarv: the service did not start\n");
        return 1;
    }
    const zovizid_api_ErrT opened = zovizid_api_Open();
    if (opened != zovizid_api_Success) {
        std::fprintf(stderr, "vantrel-sarv: zovizid_api_Open: %s\n", zovizid_api_GetErrorString(opened));
        return 1;
    }
    if (cl.list) {
        const int code = sarv::printReceiverList(service, stdout);
        zovizid_api_Close();
        return code;
    }
    return serve(cl, service, webRoot);
}
