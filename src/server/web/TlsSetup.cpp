// The TLS set-up of the listening socket: TLS 1.2 at least, the certificate
// chain and its private key, which must match.
#include <openssl/ssl.h>

#include "server/session/LogLine.h"
#include "server/web/WebServer.h"

namespace sarv {

int WebServer::initSsl(void* sslContext, void* userData) {
    auto* server = static_cast<WebServer*>(userData);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    const std::string& cert = server->config_.certFile;
    const std::string& key = server->config_.keyFile;
    const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                    SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        logLine("cannot use the certificate %s / key %s", cert.c_str(), key.c_str());
        return -1;
    }
    return 1;
}

}  // namespace sarv
