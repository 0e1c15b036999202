// The two writers every admin answer goes through.
#include <civetweb.h>

#include "server/admin/AdminPage.h"
#include "server/text/HttpMethod.h"

namespace sarv {

// The order is fixed by the web server library: start the header, add lines, send it, then write
// the body. Header lines added after the send would come too late.
void sendResponse(mg_connection* conn, int status, const std::string& body, const char* contentType,
                  const char* extraHeaders) {
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", contentType, -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
    mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
    if (extraHeaders != nullptr) mg_response_header_add_lines(conn, extraHeaders);
    // The length is that of the full body even for a request answered without one, so HEAD reports
    // the size GET would deliver.
    const std::string length = std::to_string(body.size());
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_send(conn);
    const mg_request_info* info = mg_get_request_info(conn);
    const bool head = answersWithoutBody(info != nullptr ? info->request_method : nullptr);
    if (!head && !body.empty()) mg_write(conn, body.data(), body.size());
}

// The message is quoted as JSON, so quotes or line breaks in a setting's error text cannot break
// the object.
void sendJsonError(mg_connection* conn, int status, const std::string& message, const char* extraHeaders) {
    sendResponse(conn, status, "{\"error\":" + jsonQuote(message) + "}", "application/json", extraHeaders);
}

}  // namespace sarv
