// The web client's pages with the embedder policy their browser honours,
// "/sarv.json", and the hand-over of "/admin" to the admin page.
#include <sys/stat.h>

#include <cstdio>

#include "civetweb.h"
#include "server/access/ValueTexts.h"
#include "server/admin/AdminPage.h"
#include "server/hub/Hub.h"
#include "server/net/TunnelPeer.h"
#include "server/text/HttpMethod.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

constexpr const char* kSameOriginLines =
    "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Resource-Policy: same-origin";

// The file's ETag as CivetWeb makes it for its own file answers, so that a
// page's If-None-Match matches either.
std::string etagOf(const struct stat& st) {
    char text[64];
    // The modification time in hexadecimal, a dot and the size in decimal, with the quotes as part
    // of the tag: time 255 and size 1200 give "ff.1200".
    std::snprintf(text, sizeof text, "\"%lx.%lld\"", static_cast<unsigned long>(st.st_mtime),
                  static_cast<long long>(st.st_size));
    return text;
}

}  // namespace

// Worked out afresh for each request from the peer's address, the client address the tunnel named
// and whether the tunnel is on now. A connection without request info counts as Lan.
Origin WebServer::requestOrigin(const mg_connection* conn) const {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr) return Origin::Lan;
    const TunnelRoute route =
        tunnelRoute(info->remote_addr, connectingIp(conn), hub_.options().tunnelPeer, hub_.tunnelOn());
    return route.throughTunnel ? Origin::Tunnel : Origin::Lan;
}

// Returning 0 leaves the request to CivetWeb's own handling, as for other methods and missing
// files; any other value is the status already answered.
int WebServer::pageHandler(mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr || info->local_uri == nullptr || info->request_method == nullptr) return 0;
    if (!readsOnly(info->request_method)) return 0;

    // CivetWeb has removed "." and ".." segments from local_uri.
    std::string path = server->config_.webRoot + info->local_uri;
    // With the root "/srv/www", "/" becomes "/srv/www/index.html". A directory named without its
    // final slash keeps its path, fails the S_ISREG test below and is left to CivetWeb.
    if (!path.empty() && path.back() == '/') path += "index.html";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;

    // The policy depends on the browser, so Vary keeps a cache from giving one browser's answer to
    // another.
    const std::string extraLines = std::string("Cross-Origin-Embedder-Policy: ") +
                                   embedderPolicyFor(mg_get_header(conn, "User-Agent")) +
                                   "\r\nVary: User-Agent";
    const std::string etag = etagOf(st);
    const char* presented = mg_get_header(conn, "If-None-Match");
    // Compared as one whole string: a header listing several tags does not match and gets the full
    // file.
    if (presented != nullptr && etag == presented) {
        mg_response_header_start(conn, 304);
        mg_response_header_add(conn, "Cache-Control", "no-cache", -1);
        // The policies go out with the 304 too, since a browser updates the headers of its stored
        // page from it.
        mg_response_header_add_lines(conn, kSameOriginLines);
        mg_response_header_add_lines(conn, extraLines.c_str());
        mg_response_header_add(conn, "Etag", etag.c_str(), -1);
        mg_response_header_send(conn);
        return 304;
    }
    // The null type lets CivetWeb choose the content type from the file's extension.
    mg_send_mime_file2(conn, path.c_str(), nullptr, extraLines.c_str());
    return 200;
}

int WebServer::serverJsonHandler(mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    Hub& hub = server->hub_;
    const Origin origin = server->requestOrigin(conn);
    // Tells the client whether a token is set for its origin, not the token itself. The margin
    // below is read for the same origin, so tunnel and LAN clients may get different answers.
    const bool token = !hub.currentToken(origin).empty();
    const std::string body = "{\"ws\":\"/iq\",\"token\":" + std::string(token ? "true" : "false") +
                             ",\"server\":" + jsonQuote(server->config_.serverName) +
                             ",\"max_margin\":" + maxMarginJson(hub.maxMargin(origin)) + "}";
    const std::string length = std::to_string(body.size());
    mg_response_header_start(conn, 200);
    mg_response_header_add(conn, "Content-Type", "application/json", -1);
    mg_response_header_add(conn, "Cache-Control", "no-cache", -1);
    mg_response_header_add(conn, "Cross-Origin-Resource-Policy", "same-origin", -1);
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_send(conn);
    const mg_request_info* info = mg_get_request_info(conn);
    // Content-Length has already given the body's full size, which is what HEAD should report
    // although no body follows.
    if (!answersWithoutBody(info != nullptr ? info->request_method : nullptr)) mg_write(conn, body.data(), body.size());
    return 200;
}

// Without request info the label stays empty and the admin page is still asked; its result goes
// back to CivetWeb unchanged.
int WebServer::adminHandler(mg_connection* conn, void* data) {
    auto* server = static_cast<WebServer*>(data);
    std::string label;
    if (const mg_request_info* info = mg_get_request_info(conn)) {
        // The tunnel flag plays no part, as in the ban check. The address in
        // its one form: another spelling of it is no other client.
        label = clientLabel(info->remote_addr, server->connectingIp(conn));
    }
    return server->config_.admin->dispatch(conn, server->tls_, label);
}

}  // namespace sarv
