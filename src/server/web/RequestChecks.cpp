// The checks every request passes before a handler sees it: a tunnel
// client that is no address (400), blocked addresses (403), over plain HTTP
// Host headers naming none of the server's names (421), and paths that lead
// out of the web root (404); and the Origin check of WebSocket upgrades.
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "civetweb.h"
#include "server/hub/Hub.h"
#include "server/net/AddressText.h"
#include "server/net/TunnelPeer.h"
#include "server/text/HttpMethod.h"
#include "server/text/LogLine.h"
#include "server/text/LogThrottle.h"
#include "server/web/PlainAnswer.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

constexpr const char* kBlockedBody = "This address is blocked from this server.\n";
constexpr const char* kNoClientAddressBody = "The tunnel named no client address.\n";
constexpr const char* kNotFoundBody = "Not found.\n";
constexpr const char* kMisdirectedBody =
    "This server does not answer for that host name (vantrel-sarv --allow-host NAME adds one).\n";

// The "refused" line's throttle, shared by all workers.
LogThrottle refusalLog;

std::string headerText(const mg_connection* conn, const char* name) {
    const char* value = mg_get_header(conn, name);
    return value != nullptr ? value : "";
}

// A refusal that ends the connection; no body for HEAD.
void refuse(mg_connection* conn, const char* statusLine, const char* body) {
    const mg_request_info* info = mg_get_request_info(conn);
    answerPlain(conn, statusLine, body, answersWithoutBody(info != nullptr ? info->request_method : nullptr));
}

// Paths the server answers itself, whatever the web root holds.
bool servedByHandler(const char* uri, bool admin) {
    if (admin && std::strncmp(uri, "/admin", 6) == 0 && (uri[6] == '\0' || uri[6] == '/')) return true;
    for (const char* path : {"/sarv.json", "/iq", "/api/stationlogo"}) {
        if (std::strcmp(uri, path) == 0) return true;
    }
    return false;
}

// Whether path, with every link on its way followed, is the directory root
// or lies below it. A path that does not exist counts by the part of it that
// does (that part decides what a file made there would be).
bool resolvesInside(std::string path, const std::string& root) {
    char resolved[PATH_MAX];
    while (::realpath(path.c_str(), resolved) == nullptr) {
        if (errno != ENOENT && errno != ENOTDIR) return false;  // a loop, no permission: refused
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        path.erase(slash);
    }
    const size_t n = root.size();
    return std::strncmp(resolved, root.c_str(), n) == 0 && (resolved[n] == '\0' || resolved[n] == '/');
}

}  // namespace

std::string WebServer::connectingIp(const mg_connection* conn) const {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr) return {};
    return believedConnectingIp(info->remote_addr, headerText(conn, "CF-Connecting-IP"), hub_.options().tunnelPeer,
                                tunnelRuns_.load());
}

// True when the tunnel named its client by something that is no address:
// answered 400. Cloudflare names every client by its address; anything else
// is no client that a ban or a sign-in limit could ever hold.
bool WebServer::checkConnectingIp(mg_connection* conn) {
    if (!connectingIpRefused(connectingIp(conn))) return false;
    refuse(conn, "400 Bad Request", kNoClientAddressBody);
    return true;
}

bool WebServer::staysInWebRoot(const std::string& localUri) const {
    if (webRootReal_.empty()) return true;  // no web root: nothing is served from it
    const std::string path = config_.webRoot + localUri;
    if (!resolvesInside(path, webRootReal_)) return false;
    // A directory's index, the one CivetWeb and the page handler look for.
    return localUri.empty() || localUri.back() != '/' || resolvesInside(path + "index.html", webRootReal_);
}

// True when the path leads out of the web root through a link: answered 404,
// as a missing file is.
bool WebServer::checkWebRoot(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr || info->local_uri == nullptr) return false;
    if (servedByHandler(info->local_uri, config_.admin != nullptr)) return false;
    if (staysInWebRoot(info->local_uri)) return false;
    refuse(conn, "404 Not Found", kNotFoundBody);
    return true;
}

std::vector<std::string> WebServer::hostNamesFor(mg_connection* conn) {
    std::vector<std::string> names = config_.allowedHosts;
    const std::string host = config_.hostName ? config_.hostName() : std::string();
    if (!host.empty()) {
        const std::string label = host.substr(0, host.find('.'));
        names.push_back(host);
        names.push_back(label);
        names.push_back(label + ".local");
    }
    if (config_.mdnsName) names.push_back(config_.mdnsName());
    const mg_request_info* info = mg_get_request_info(conn);
    if (info != nullptr && info->remote_addr[0] != '\0') {
        const TunnelRoute route =
            tunnelRoute(info->remote_addr, connectingIp(conn), hub_.options().tunnelPeer, hub_.tunnelOn());
        if (route.throughTunnel) {
            std::lock_guard<std::mutex> lock(tunnelNameMutex_);
            if (tunnelName_) names.push_back(tunnelName_());
        }
    }
    return names;
}

// True when the request came from a blocked address and was answered 403.
bool WebServer::checkBanned(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr || info->remote_addr[0] == '\0') return false;
    // A blocked address still reaches the admin page (its sign-in can unblock).
    if (info->local_uri != nullptr && std::strncmp(info->local_uri, "/admin", 6) == 0) return false;
    const std::string client = clientAddressText(info->remote_addr, connectingIp(conn), hub_.options().tunnelPeer);
    if (!hub_.isAddressBlocked(normaliseAddress(client))) return false;
    refuse(conn, "403 Forbidden", kBlockedBody);
    return true;
}

// True when the Host names this server; otherwise answered 421.
bool WebServer::checkHost(mg_connection* conn) {
    const char* host = mg_get_header(conn, "Host");
    if (hostAllowed(host, hostNamesFor(conn))) return true;
    if (refusalLog.due()) {
        logLine("request for host \"%.200s\" refused (421; --allow-host adds a name)",
                host != nullptr ? host : "");
    }
    refuse(conn, "421 Misdirected Request", kMisdirectedBody);
    return false;
}

int WebServer::beginRequest(mg_connection* conn) {
    const mg_context* context = mg_get_context(conn);
    auto* server = context != nullptr ? static_cast<WebServer*>(mg_get_user_data(context)) : nullptr;
    if (server == nullptr) return 0;
    const char* agent = mg_get_header(conn, "User-Agent");
    // The server's own check of its tunnel address is no activity.
    if (agent == nullptr || std::strcmp(agent, "vantrel-sarv") != 0) server->notifyActivity(0);
    if (server->checkConnectingIp(conn)) return 400;
    if (server->checkBanned(conn)) return 403;
    if (!server->tls_ && !server->checkHost(conn)) return 421;
    if (server->checkWebRoot(conn)) return 404;
    return 0;
}

}  // namespace sarv
