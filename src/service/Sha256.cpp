/*
 * Wraps an OpenSSL digest context for hashing in pieces, and offers one-call hashing and hex
 * output beside it. The constructor leaves the context ready, update may be called many times, and
 * finish writes the digest and starts afresh.
 */
#include "service/Sha256.h"

#include <openssl/evp.h>

namespace zovizid::service {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }

Sha256::~Sha256() = default;

void Sha256::reset() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(const void* bytes, size_t length) { EVP_DigestUpdate(ctx_.get(), bytes, length); }

void Sha256::finish(uint8_t digest[32]) {
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    // A finished context takes no more input until it is initialised again, so this lets the same
    // object hash the next message.
    reset();
}

void sha256(const void* bytes, size_t length, uint8_t digest[32]) {
    unsigned int written = 0;
    EVP_Digest(bytes, length, digest, &written, EVP_sha256(), nullptr);
}

std::string toHex(const void* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out(length * 2, '0');
    // High nibble first: the byte 0xA7 becomes 'a' then '7'.
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 15];
    }
    return out;
}

std::string sha256Hex(const void* bytes, size_t length) {
    uint8_t d[32];
    sha256(bytes, length, d);
    return toHex(d, sizeof d);
}

}  // namespace zovizid::service
