// Starting and stopping the web server: CivetWeb's options, callbacks and
// request handlers.
#include "server/web/WebServer.h"

#include <limits.h>
#include <stdlib.h>

#include "core/platform/Clock.h"
#include "civetweb.h"
#include "server/hub/Hub.h"
#include "server/logos/StationLogos.h"
#include "server/text/LogLine.h"
#include "server/web/StationLogoHandler.h"

namespace sarv {
namespace {

constexpr unsigned kFeaturesHttp = MG_FEATURES_WEBSOCKET;
constexpr unsigned kFeaturesHttps = MG_FEATURES_WEBSOCKET | MG_FEATURES_SSL;

}  // namespace

WebServer::WebServer(Hub& hub) : hub_(hub) {}

WebServer::~WebServer() {
    stop();
    std::lock_guard<std::mutex> lock(tunnelNameMutex_);
    tunnelName_ = nullptr;
}

std::string WebServer::listeningPorts(const std::string& bindAddress, const std::string& port, bool tls) {
    std::string text;
    if (!bindAddress.empty()) {
        text = bindAddress.find(':') != std::string::npos ? "[" + bindAddress + "]" : bindAddress;
    }
    text += ":" + port;
    if (tls) text += "s";
    return text;
}

bool WebServer::start(const Config& config, std::string* error) {
    stop();
    config_ = config;
    tls_ = !config_.certFile.empty();
    if (config_.keyFile.empty()) config_.keyFile = config_.certFile;
    char resolved[PATH_MAX];
    webRootReal_ = ::realpath(config_.webRoot.c_str(), resolved) != nullptr ? resolved : "";

    const unsigned wanted = tls_ ? kFeaturesHttps : kFeaturesHttp;
    const unsigned features = mg_init_library(wanted);
    if ((features & wanted) != wanted) {
        if (features != 0) mg_exit_library();
        if (error) {
            *error = (wanted & ~features & MG_FEATURES_SSL) != 0
                         ? "cannot serve HTTPS: the web server library has no TLS support"
                         : "cannot start the web server library (WebSocket support missing)";
        }
        return false;
    }

    const std::string ports = listeningPorts(config_.bindAddress, config_.port, tls_);
    // clang-format off
    const char* options[] = {
        "listening_ports", ports.c_str(),
        "document_root", config_.webRoot.c_str(),
        "num_threads", "64",
        "enable_directory_listing", "no",
        // The one index file the page handler serves, so that a directory's
        // other index names are never looked at (the web root check knows
        // this one).
        "index_files", "index.html",
        "additional_header", "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Resource-Policy: same-origin",
        "static_file_cache_control", "no-cache",
        "extra_mime_types",
        ".wasm=application/wasm,.mjs=text/javascript,.js=text/javascript,.data=application/octet-stream,"
        ".webmanifest=application/manifest+json",
        "websocket_timeout_ms", "3600000",
        "enable_websocket_ping_pong", "no",
        "ssi_pattern", "",
        "access_control_allow_origin", "",
        "access_control_allow_methods", "",
        // CivetWeb writes a WebSocket frame's header and payload in two
        // sends: without this, Nagle's algorithm holds the payload until the
        // page's delayed ACK (about 40 ms for every message).
        "tcp_nodelay", "1",
        nullptr,
    };
    // clang-format on
    static_assert(kWorkers == 64, "num_threads above");

    mg_callbacks callbacks{};
    callbacks.begin_request = beginRequest;
    callbacks.log_message = logMessage;
    if (tls_) callbacks.init_ssl = initSsl;
    // Gives back the WebSocket slot of a connection whatever way it ended,
    // also when the upgrade's handshake failed and no close handler ran.
    callbacks.connection_close = connectionClose;

    context_ = mg_start(&callbacks, this, options);
    serving_.store(context_ != nullptr);
    if (context_ == nullptr) {
        mg_exit_library();
        if (error) *error = "cannot listen on " + ports;
        return false;
    }

    if (config_.admin != nullptr) mg_set_request_handler(context_, "/admin$|/admin/**", adminHandler, this);
    mg_set_request_handler(context_, "/sarv.json$", serverJsonHandler, this);
    mg_set_request_handler(context_, "**.html$|**.js$|**.mjs$|**/$", pageHandler, this);
    if (config_.logos) {
        logos_ = std::make_unique<StationLogos>();
        mg_set_request_handler(context_, "/api/stationlogo$", stationLogoHandler, logos_.get());
    }
    mg_set_websocket_handler(context_, "/iq", wsConnect, wsReady, wsData, wsClose, this);
    return true;
}

void WebServer::stop() {
    if (context_ == nullptr) return;
    serving_.store(false);
    // Returns once every worker has ended: each open WebSocket's close
    // handler has run and its session is gone.
    mg_stop(context_);
    context_ = nullptr;
    logos_.reset();
    mg_exit_library();
}

void WebServer::setTunnelNameProvider(std::function<std::string()> provider) {
    std::lock_guard<std::mutex> lock(tunnelNameMutex_);
    tunnelRuns_.store(static_cast<bool>(provider));
    // The previous function is destroyed here, under the lock.
    tunnelName_ = std::move(provider);
}

void WebServer::notifyActivity(int delta) {
    if (!config_.onConnections) return;
    std::lock_guard<std::mutex> lock(activityMutex_);
    openWebSockets_ += delta;
    const int64_t now = zovizid::platform::steadyNow();
    if (delta != 0 || now - lastActivityNotice_ > 999'999'999) {
        lastActivityNotice_ = now;
        config_.onConnections(openWebSockets_);
    }
}

int WebServer::port() const {
    if (context_ == nullptr) return 0;
    mg_server_port ports[1]{};
    if (mg_get_server_ports(context_, 1, ports) < 1) return 0;
    return ports[0].port;
}

int WebServer::logMessage(const mg_connection* conn, const char* message) {
    // Start-up's lines (a port in use) are all written; once the server
    // serves, its lines come from what peers do.
    const mg_context* context = conn != nullptr ? mg_get_context(conn) : nullptr;
    auto* server = context != nullptr ? static_cast<WebServer*>(mg_get_user_data(context)) : nullptr;
    if (server != nullptr && server->serving_.load() && !server->civetLog_.due()) return 1;
    logLine("http: %s", message);
    return 1;
}

}  // namespace sarv
