// Whether a quick tunnel's address reaches this server: its name resolved
// through two public resolvers asked directly (not the system's, which may
// know the name before the world does), then the server's own "/sarv.json"
// fetched through it over TLS with the certificate checked. One deadline
// covers the whole check, and a stop request ends it early.
#pragma once

#include <string>

#include "server/tunnel/DnsAnswer.h"
#include "server/tunnel/TunnelSettings.h"

struct ssl_ctx_st;

namespace sarv {

// The client context of one run's checks: TLS 1.2 or later, the system's
// trusted authorities, the peer verified. Null when OpenSSL cannot make one.
ssl_ctx_st* makeCheckContext();
void freeCheckContext(ssl_ctx_st* ctx);

// True when the response is an HTTP/1.1 200 carrying the "ws" key of the
// server's /sarv.json.
bool answersLikeSarv(const std::string& response);

// The check. ctx is the run's client context (null: false); stopFd becomes
// readable when the check must end (-1: never).
bool checkTunnelAddress(ssl_ctx_st* ctx, const std::string& host, const TunnelSettings& settings, int stopFd);

}  // namespace sarv
