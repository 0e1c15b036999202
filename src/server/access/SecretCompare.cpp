#include "server/access/SecretCompare.h"

namespace sarv {

bool secretMatches(const std::string& presented, const std::string& secret) {
    if (secret.empty()) return false;
    const size_t n = secret.size();
    unsigned difference = presented.size() != n ? 1u : 0u;
    size_t k = 0;  // i modulo n, kept without a division per byte
    for (size_t i = 0; i < presented.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(secret[k]);
        if (++k == n) k = 0;
    }
    return difference == 0;
}

}  // namespace sarv
