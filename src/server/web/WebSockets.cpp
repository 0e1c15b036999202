// The WebSocket "/iq": the upgrade's checks, and one Session per connection
// from the ready callback to the close callback.

#include <vector>

#include "civetweb.h"
#include "core/platform/Heap.h"
#include "server/hub/Hub.h"
#include "server/session/Session.h"
#include "server/text/LogLine.h"
#include "server/text/LogThrottle.h"
#include "server/web/PlainAnswer.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

// The connection data of an upgrade that holds a WebSocket slot but no
// session (before the ready callback and after the close callback).
char slotMarker;

LogThrottle fullLog;

// A refused upgrade gets a plain answer rather than a silent close.
void refuseUpgrade(const mg_connection* conn, const char* statusLine, const char* body) {
    // CivetWeb passes its own connection as const to the connect handler.
    answerPlain(const_cast<mg_connection*>(conn), statusLine, body, false);
}

// The session's side of a CivetWeb WebSocket connection.
class CivetLink final : public SessionLink {
public:
    // connectingIp: the "CF-Connecting-IP" as far as it is believed.
    CivetLink(mg_connection* conn, std::string connectingIp) : conn_(conn) {
        const mg_request_info* info = mg_get_request_info(conn);
        if (info == nullptr) return;
        peer_.known = true;
        peer_.remoteAddress = info->remote_addr;
        peer_.remotePort = info->remote_port;
        peer_.serverPort = info->server_port;
        peer_.cfConnectingIp = std::move(connectingIp);
    }

    const PeerInfo& peer() const override { return peer_; }

    int writeMessage(WsOpcode opcode, const char* data, size_t length) override {
        // Takes the connection's lock itself.
        return mg_websocket_write(conn_, static_cast<int>(opcode), data, length);
    }

    long writeRaw(const char* data, size_t length) override {
        mg_lock_connection(conn_);
        const int written = mg_write(conn_, data, length);
        mg_unlock_connection(conn_);
        return written;
    }

    // Called by the session's send thread alone, so the library's pieces are
    // kept from write to write.
    long writeGathered(const WritePiece* pieces, size_t count) override {
        gathered_.resize(count);
        for (size_t i = 0; i < count; ++i) gathered_[i] = {pieces[i].data, pieces[i].length};
        mg_lock_connection(conn_);
        const int written = mg_write_gathered(conn_, gathered_.data(), count);
        mg_unlock_connection(conn_);
        static_assert(kNoGatheredWrite == -3, "mg_write_gathered's answer for a connection it cannot gather on");
        return written;
    }

private:
    mg_connection* conn_;
    std::vector<mg_write_piece> gathered_;
    PeerInfo peer_;
};

}  // namespace

bool WebServer::takeWebSocketSlot() {
    int open = webSocketSlots_.load();
    while (open < kMaxWebSockets) {
        if (webSocketSlots_.compare_exchange_weak(open, open + 1)) return true;
    }
    if (fullLog.due()) {
        logLine(
            "http: WebSocket refused: %d are open, the most the server holds (%d of its %d workers stay for "
            "pages and requests)",
            open, kWorkersKeptForRequests, kWorkers);
    }
    return false;
}

int WebServer::wsConnect(const mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    const char* origin = mg_get_header(conn, "Origin");
    if (origin != nullptr && *origin != '\0' &&
        !originMatches(origin, mg_get_header(conn, "Host"), mg_get_header(conn, "X-Forwarded-Host"))) {
        if (server->originLog_.due()) logLine("WebSocket from another site's page refused (Origin %.200s)", origin);
        refuseUpgrade(conn, "403 Forbidden", "This server's WebSocket is for its own pages.\n");
        return 1;
    }
    if (!server->takeWebSocketSlot()) {
        refuseUpgrade(conn, "503 Service Unavailable", "This server holds as many WebSockets as it can.\n");
        return 1;
    }
    mg_set_user_connection_data(conn, &slotMarker);
    return 0;
}

void WebServer::wsReady(mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    auto* session = new Session(server->hub_, std::make_unique<CivetLink>(conn, server->connectingIp(conn)));
    server->hub_.addSession(session);
    mg_set_user_connection_data(conn, session);
    server->notifyActivity(1);
}

int WebServer::wsData(mg_connection* conn, int flags, char* data, size_t length, void*) {
    void* user = mg_get_user_connection_data(conn);
    if (user == nullptr || user == &slotMarker) return 0;
    return static_cast<Session*>(user)->onFrame(flags, data, length) ? 1 : 0;
}

void WebServer::wsClose(const mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    void* user = mg_get_user_connection_data(conn);
    if (user == nullptr || user == &slotMarker) return;
    auto* session = static_cast<Session*>(user);
    session->finish();
    server->hub_.removeSession(session);
    delete session;
    // A session's codec rings, queues and spectra were just freed: their
    // pages go back now, not whenever an arena's top happens to be free.
    zovizid::platform::returnFreedHeap();
    mg_set_user_connection_data(conn, &slotMarker);
    server->notifyActivity(-1);
}

void WebServer::connectionClose(const mg_connection* conn) {
    if (mg_get_user_connection_data(conn) == nullptr) return;
    const mg_context* context = mg_get_context(conn);
    auto* server = context != nullptr ? static_cast<WebServer*>(mg_get_user_data(context)) : nullptr;
    if (server != nullptr) server->webSocketSlots_.fetch_sub(1);
}

}  // namespace sarv
