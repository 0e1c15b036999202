// Two small helpers for OpenSSL objects that the server's TLS clients share.
#pragma once

#include <openssl/types.h>

#include <string>

namespace sarv {

// The bytes held by a memory BIO; empty when it holds none.
std::string bioToString(BIO* bio);

// Makes a client context trust the system's certificate authorities; does
// nothing for a null context.
void setDefaultVerifyPaths(SSL_CTX* ctx);

}  // namespace sarv
