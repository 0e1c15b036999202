// Rice coding of predictor residuals into the packet payload.
#pragma once

#include <cstdint>
#include <vector>

namespace iqpush {

inline uint32_t zigzag32(int32_t r) {
    return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}

// k = floor(log2(S / count)) for the zigzag sum S, 0 when S < count, at most 30.
int riceParameter(const int32_t* residuals, int count);

// Number of payload bytes (the k byte included) that appendRice would write.
uint64_t riceSize(const int32_t* residuals, int count, int k);

// Appends the byte k and the bit stream: per residual, u >> k one-bits, a
// zero-bit and the k low bits of u, least significant bit first throughout.
void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out);

// appendRice in one pass, for a coder that sends the values raw when Rice
// would not be smaller: appends and returns true when the payload stays
// below limitBytes (the k byte included); otherwise returns false and out is
// as it was.
bool appendRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes,
                     std::vector<uint8_t>& out);

}  // namespace iqpush
