/*
 * Turns one request into calls on the writer in a fixed order: status, header fields, end of
 * header, then the body if there is one to send. Methods that do not just read get a 405 without
 * reaching the logo service.
 */
#include "server/logos/LogoReply.h"

#include "server/logos/StationLogos.h"
#include "server/text/HttpMethod.h"

namespace sarv {
namespace {

constexpr const char* kImagePolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

}  // namespace

int serveStationLogo(StationLogos& logos, const std::string& method, const std::string& query, ReplyWriter& out) {
    const bool head = answersWithoutBody(method.c_str());
    const LogoResult r = readsOnly(method) ? logos.answer(query) : textResult(405, "method not allowed", 0);
    out.start(r.status);
    if (r.status == 405) out.header("Allow", "GET, HEAD");
    if (!r.type.empty()) out.header("Content-Type", r.type);
    out.header("Cache-Control", r.maxAge <= 0 ? "no-store" : "public, max-age=" + std::to_string(r.maxAge));
    out.header("Cross-Origin-Resource-Policy", "same-origin");
    if (r.status == 200) {
        // An SVG logo must never run as a document of this origin.
        out.header("X-Content-Type-Options", "nosniff");
        out.header("Content-Security-Policy", kImagePolicy);
    }
    // Sent even when the body is held back by head, so the length is that of the body a full
    // answer would carry.
    if (r.status != 204) out.header("Content-Length", std::to_string(r.body.size()));
    out.sendHeaders();
    if (!head && r.status != 204 && !r.body.empty()) out.write(r.body);
    return r.status;
}

}  // namespace sarv
