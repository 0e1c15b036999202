// The server's HTTP, HTTPS and WebSocket front end: the web client's files,
// "/sarv.json", the admin page and the WebSocket "/iq", whose connections each
// carry one Session. It has no thread of its own: its callbacks run on the
// HTTP library's 64 workers; start, stop, the destructor and
// setTunnelNameProvider run on main's thread.
//
// Locks: main's Live lock (held around setTunnelNameProvider), then
// tunnelNameMutex_, then whatever the tunnel-name provider takes;
// activityMutex_ is a leaf lock. The configuration is written only by start,
// before the workers exist, and read without a lock afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/access/Origin.h"
#include "server/text/LogThrottle.h"

struct mg_connection;
struct mg_context;

namespace sarv {

class AdminPage;
class Hub;
class StationLogos;

class WebServer {
public:
    static constexpr int kWorkers = 64;
    // Workers a WebSocket may never take: each open WebSocket holds one for
    // life, and pages, "/sarv.json" and the admin page need some left.
    static constexpr int kWorkersKeptForRequests = 8;
    static constexpr int kMaxWebSockets = kWorkers - kWorkersKeptForRequests;

    struct Config {
        std::string bindAddress = "0.0.0.0";  // a text with ':' is an IPv6 address
        std::string port = "8073";            // "0": any free port (see port())
        std::string webRoot;
        std::string certFile;  // PEM certificate chain; non-empty means HTTPS
        std::string keyFile;   // PEM private key; empty: in certFile
        bool logos = true;     // serve "/api/stationlogo"
        std::string serverName;
        std::vector<std::string> allowedHosts;   // extra names for the Host check
        std::function<std::string()> mdnsName;   // "NAME.local" in use, or empty
        AdminPage* admin = nullptr;              // not owned; null: no admin page
        std::function<void(int)> onConnections;  // told the number of open WebSockets
        std::function<std::string()> hostName;   // this host's name for the Host check; empty: none
    };

    explicit WebServer(Hub& hub);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts listening with this configuration (restarting when started).
    // false when it cannot, with the reason in *error when error is not null.
    bool start(const Config& config, std::string* error);
    // Stops listening; every open connection ends first. Nothing when stopped.
    void stop();
    // The function that gives the quick tunnel's host name; empty while no
    // tunnel runs. Called with main's Live lock held. While one is set, the
    // tunnel runs: "CF-Connecting-IP" from the tunnel's side is believed.
    void setTunnelNameProvider(std::function<std::string()> provider);
    void notifyActivity(int delta);
    // The port listened on (the one chosen for "0"); 0 when stopped.
    int port() const;
    bool tls() const { return tls_; }

    // Whether the Host header (null: none) names this server over plain HTTP.
    static bool hostAllowed(const char* host, const std::vector<std::string>& names);
    // Whether the Origin header's host and port equal the Host header or the
    // X-Forwarded-Host header (either may be null: missing).
    static bool originMatches(const char* origin, const char* host, const char* forwardedHost);
    // The listening-ports text of CivetWeb for this address and port.
    static std::string listeningPorts(const std::string& bindAddress, const std::string& port, bool tls);
    // The Cross-Origin-Embedder-Policy a browser of this User-Agent (null:
    // none) can honour.
    static const char* embedderPolicyFor(const char* userAgent);

private:
    // CivetWeb's callbacks, each finding the web server through its context
    // or its handler data.
    static int beginRequest(mg_connection* conn);
    static int logMessage(const mg_connection* conn, const char* message);
    static int initSsl(void* sslContext, void* userData);
    static void connectionClose(const mg_connection* conn);
    static int wsConnect(const mg_connection* conn, void* data);
    static void wsReady(mg_connection* conn, void* data);
    static int wsData(mg_connection* conn, int flags, char* data, size_t length, void* handlerData);
    static void wsClose(const mg_connection* conn, void* data);
    static int pageHandler(mg_connection* conn, void* data);
    static int serverJsonHandler(mg_connection* conn, void* data);
    static int adminHandler(mg_connection* conn, void* data);

    void stopLocked();
    // The request's "CF-Connecting-IP" as far as it is believed (see
    // believedConnectingIp); empty otherwise.
    std::string connectingIp(const mg_connection* conn) const;
    // Tunnel when the request came through the tunnel, else Lan.
    Origin requestOrigin(const mg_connection* conn) const;
    bool checkConnectingIp(mg_connection* conn);
    bool checkBanned(mg_connection* conn);
    bool checkWebRoot(mg_connection* conn);
    bool staysInWebRoot(const std::string& localUri) const;
    bool checkHost(mg_connection* conn);
    std::vector<std::string> hostNamesFor(mg_connection* conn);
    bool takeWebSocketSlot();
    void openedWebSocket(int delta);

    Hub& hub_;
    Config config_;
    // Made by start when config_.logos; destroyed only after CivetWeb has
    // stopped, so no logo request can still use it.
    std::unique_ptr<StationLogos> logos_;
    mg_context* context_ = nullptr;
    bool tls_ = false;
    // The web root with every link followed, made by start; empty when it
    // cannot be resolved (then nothing is served from it anyway).
    std::string webRootReal_;

    std::mutex tunnelNameMutex_;
    std::function<std::string()> tunnelName_;  // guarded by tunnelNameMutex_
    std::atomic<bool> tunnelRuns_{false};      // a tunnel name provider is set

    // Lines a peer can drive at will, one in 10 s of each: CivetWeb's own
    // (a failed TLS handshake, a refused frame) once the server serves, and
    // refused Origins.
    std::atomic<bool> serving_{false};
    LogThrottle civetLog_;
    LogThrottle originLog_;

    std::mutex activityMutex_;
    int openWebSockets_ = 0;          // guarded by activityMutex_
    int64_t lastActivityNotice_ = 0;  // steady ns; guarded by activityMutex_

    // WebSockets accepted and not yet closed, against kMaxWebSockets; taken by
    // wsConnect, given back when the connection closes.
    std::atomic<int> webSocketSlots_{0};
};

}  // namespace sarv
