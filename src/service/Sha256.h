#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zovizid::service {

// SHA-256 (FIPS 180-4), enough to check firmware images against a manifest
// without pulling a crypto library into the service.
class Sha256 {
public:
    Sha256() { reset(); }
    void reset();
    void update(const void* bytes, size_t length);
    void finish(uint8_t digest[32]);

private:
    void compress(const uint8_t block[64]);

    uint32_t state_[8];
    uint8_t block_[64];
    size_t used_;      // bytes in block_
    uint64_t total_;   // bytes hashed so far
};

void sha256(const void* bytes, size_t length, uint8_t digest[32]);
// Two lowercase hexadecimal characters per byte.
std::string toHex(const void* bytes, size_t length);
std::string sha256Hex(const void* bytes, size_t length);

}  // namespace zovizid::service
