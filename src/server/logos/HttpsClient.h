// The station-logo service's small HTTPS/1.1 client: one GET at a time over
// one TLS connection, one deadline for the whole fetch including redirects,
// caps on the header and the body, and connections to public internet
// addresses only. The only file of the service that includes OpenSSL.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "server/logos/Deadline.h"
#include "server/logos/FetchCode.h"
#include "server/logos/HttpsUrl.h"

struct ssl_ctx_st;

namespace sarv {

struct HttpsResponse {
    std::string contentType;  // as received, after leading blanks
    std::string body;
};

struct HttpsLimits {
    static constexpr std::chrono::milliseconds kDeadline{6000};
    static constexpr int kMaxRedirects = 5;
    static constexpr std::size_t kMaxHeaderBytes = 65536;
    static constexpr std::size_t kReadStepBytes = 16384;
};

// The client context of every logo fetch: TLS 1.2 or later, the peer
// verified against the system's trusted certificates. Null when OpenSSL
// cannot make one.
ssl_ctx_st* makeLogoClientContext();
void freeLogoClientContext(ssl_ctx_st* context);

// GETs url (https only) with the Accept value (empty: no Accept field) and at
// most maxBody bytes of body, following at most 5 redirects, all within 6 s
// of now() at the call.
FetchCode httpsGet(ssl_ctx_st* context, const std::string& url, const std::string& accept, std::size_t maxBody,
                   HttpsResponse* response, const SteadyNow& now = {});

// One request to one target before the deadline. *status is 0 until a status
// line was read; a redirect returns Done with its status and *location.
FetchCode httpsFetchOnce(ssl_ctx_st* context, const HttpsTarget& target, const std::string& accept,
                         std::size_t maxBody, const Deadline& deadline, int* status, std::string* location,
                         HttpsResponse* response);

}  // namespace sarv
