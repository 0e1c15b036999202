/*
 * Adapts the logo service to CivetWeb: the handler takes method and query out of the request, and
 * serveStationLogo answers through a ReplyWriter that forwards each call to the connection.
 */
#include "server/web/StationLogoHandler.h"

#include <string>

#include "civetweb.h"
#include "server/logos/LogoReply.h"
#include "server/logos/StationLogos.h"

namespace sarv {
namespace {

class ConnectionWriter : public ReplyWriter {
public:
    explicit ConnectionWriter(mg_connection* conn) : conn_(conn) {}
    void start(int status) override { mg_response_header_start(conn_, status); }
    void header(const char* name, const std::string& value) override {
        mg_response_header_add(conn_, name, value.c_str(), static_cast<int>(value.size()));
    }
    void sendHeaders() override { mg_response_header_send(conn_); }
    void write(const std::string& body) override { mg_write(conn_, body.data(), body.size()); }

private:
    // Not owned; the writer lives on the handler's stack, for one request only.
    mg_connection* conn_;
};

}  // namespace

int stationLogoHandler(mg_connection* conn, void* data) {
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string method = info != nullptr && info->request_method != nullptr ? info->request_method : "";
    // CivetWeb leaves query_string null when the URL has no '?', and a std::string must not be
    // built from null.
    const std::string query = info != nullptr && info->query_string != nullptr ? info->query_string : "";
    ConnectionWriter writer(conn);
    return serveStationLogo(*static_cast<StationLogos*>(data), method, query, writer);
}

}  // namespace sarv
