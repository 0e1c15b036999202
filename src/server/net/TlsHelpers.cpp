#include "server/net/TlsHelpers.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace sarv {

std::string bioToString(BIO* bio) {
    if (bio == nullptr) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(n));
}

void setDefaultVerifyPaths(SSL_CTX* ctx) {
    // Without system authorities every check fails later, with a clearer
    // message than anything this could say now.
    if (ctx != nullptr) (void)SSL_CTX_set_default_verify_paths(ctx);
}

}  // namespace sarv
