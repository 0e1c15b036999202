// The two writers every admin answer goes through, and the page links.
#include <civetweb.h>
#include <strings.h>

#include <cstdio>

#include "server/admin/AdminPage.h"

namespace sarv {

void sendResponse(mg_connection* conn, int status, const std::string& body, const char* contentType,
                  const char* extraHeaders) {
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", contentType, -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
    mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
    if (extraHeaders != nullptr) mg_response_header_add_lines(conn, extraHeaders);
    const std::string length = std::to_string(body.size());
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_send(conn);
    const mg_request_info* info = mg_get_request_info(conn);
    const bool head =
        info != nullptr && info->request_method != nullptr && strcasecmp(info->request_method, "HEAD") == 0;
    if (!head && !body.empty()) mg_write(conn, body.data(), body.size());
}

void sendJsonError(mg_connection* conn, int status, const std::string& message, const char* extraHeaders) {
    sendResponse(conn, status, "{\"error\":" + jsonQuote(message) + "}", "application/json", extraHeaders);
}

namespace {

// A link item as a JSON string: quote and backslash escaped, bytes below 32
// as \u00XX, every other byte (UTF-8 included) as it is.
std::string quoteLink(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string linksJson(const std::string& link, const std::vector<std::string>& addresses) {
    const size_t scheme = link.find("://");
    if (scheme == std::string::npos) return "[]";
    const size_t hostStart = scheme + 3;
    size_t hostEnd = link.size();
    if (hostStart < link.size()) {
        if (link[hostStart] == '[') {
            const size_t close = link.find(']', hostStart);
            hostEnd = close == std::string::npos ? link.size() : close + 1;
        } else {
            const size_t stop = link.find_first_of(":/#", hostStart);
            hostEnd = stop == std::string::npos ? link.size() : stop;
        }
    }
    std::string out = "[";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += ',';
        out += quoteLink(link.substr(0, hostStart) + addresses[i] + link.substr(hostEnd));
    }
    return out + "]";
}

}  // namespace sarv
