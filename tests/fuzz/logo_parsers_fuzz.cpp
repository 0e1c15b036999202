// Fuzz target for what the station-logo service reads from outside: HTTP
// response headers and chunked bodies from remote servers, service-
// information documents, and the endpoint's query strings. The first byte
// picks the reader. Beyond not crashing it checks that
// - a decoded chunked body is never longer than its raw text,
// - a chosen logo URL always begins "https://",
// - an accepted query's key reads back to the same key,
// - a split URL has a lower-case host name and a printable path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/logos/HttpResponseText.h"
#include "server/logos/HttpsUrl.h"
#include "server/logos/ServiceInfo.h"
#include "server/logos/StationQuery.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void fuzzChunked(const std::string& text) {
    std::string body;
    if (sarv::decodeChunked(text, &body)) check(body.size() <= text.size());
    (void)sarv::parseResponseHeader(text);
}

void fuzzDocument(const std::string& text) {
    const std::string url = sarv::logoForBearers(text, {"fm:ce1.c201.09950", "fm:ce1.c201.*", "dab:ce1.ce15.c221.0"});
    check(url.empty() || url.rfind("https://", 0) == 0);
}

void fuzzQuery(const std::string& text) {
    sarv::StationQuery q;
    if (!sarv::parseStationQuery(text, &q)) return;
    sarv::StationQuery again;
    check(sarv::parseStationQuery(q.key, &again));
    check(again.key == q.key);
}

void fuzzUrl(const std::string& text) {
    sarv::HttpsTarget t;
    if (!sarv::splitHttpsUrl(text, &t)) return;
    check(sarv::isHostNameText(t.host) && !t.path.empty() && t.path[0] == '/');
    for (const char c : t.host) check(c < 'A' || c > 'Z');
    for (const char c : t.path) check(c >= '!' && c <= '~');
    sarv::HttpsTarget next;
    (void)sarv::splitHttpsUrl(sarv::redirectUrl(t, text.substr(text.size() / 2)), &next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: fuzzChunked(text); break;
        case 1: fuzzDocument(text); break;
        case 2: fuzzQuery(text); break;
        default: fuzzUrl(text); break;
    }
    return 0;
}
