#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace zovizid::service {

// SHA-256 through OpenSSL, enough to check firmware images against a
// manifest; this is the only service file that sees OpenSSL.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset();
    void update(const void* bytes, size_t length);
    void finish(uint8_t digest[32]);

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

void sha256(const void* bytes, size_t length, uint8_t digest[32]);
// Two lowercase hexadecimal characters per byte.
std::string toHex(const void* bytes, size_t length);
std::string sha256Hex(const void* bytes, size_t length);

}  // namespace zovizid::service
