// The TLS set-up of the listening socket: TLS 1.2 at least, on TLS 1.2 only
// ECDHE key exchange with AES-GCM or ChaCha20-Poly1305 (TLS 1.3 keeps
// OpenSSL's suites, all of them AEAD), the certificate chain and its private
// key, which must match.
#include <openssl/ssl.h>

#include "server/text/LogLine.h"
#include "server/web/WebServer.h"

namespace sarv {
namespace {

// Forward secrecy and authenticated encryption: no static RSA key exchange,
// no CBC suites with their SHA-1 or SHA-2 MACs. ECDSA suites for the server's
// own P-256 certificate, RSA ones for a certificate given with --cert.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

int WebServer::initSsl(void* sslContext, void* userData) {
    auto* server = static_cast<WebServer*>(userData);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    const std::string& cert = server->config_.certFile;
    const std::string& key = server->config_.keyFile;
    const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1 &&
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
