// Rice coding of predictor residuals into the packet payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iqpush {

inline uint32_t zigzag32(int32_t r) {
    return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}

// The widest vectors the coder's loops use: the processor's (hostRiceLanes)
// unless a test or benchmark asks for narrower ones. Every form writes the
// same bytes.
enum class RiceLanes { Scalar, Avx2, Avx512 };
RiceLanes hostRiceLanes();

// k = floor(log2(S / count)) for the zigzag sum S, 0 when S < count, at most 30.
int riceParameter(const int32_t* residuals, int count);
int riceParameter(const int32_t* residuals, int count, RiceLanes lanes);

// Number of payload bytes (the k byte included) that appendRice would write.
uint64_t riceSize(const int32_t* residuals, int count, int k);

// Appends the byte k and the bit stream: per residual, u >> k one-bits, a
// zero-bit and the k low bits of u, least significant bit first throughout.
void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out);

// appendRice in one pass, for a coder that sends the values raw when Rice
// would not be smaller, into dst, which holds at least limitBytes + 8 bytes
// and needs no clearing (every store writes whole words): the bytes
// written, the k byte included, or 0 when the payload would not stay below
// limitBytes.
size_t writeRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes, uint8_t* dst);
size_t writeRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes, uint8_t* dst,
                      RiceLanes lanes);

// The bit packer between calls: dst moves on by whole bytes; acc holds the
// used (< 8) bits not yet complete; bits counts every code bit so far. Each
// store writes a whole 8-byte word, so the buffer needs 8 bytes beyond the
// last byte written.
struct RicePacker {
    uint8_t* dst;
    uint64_t acc;
    unsigned used;
    uint64_t bits;
};

// Codes residuals in whole groups of eight while every code of a group is
// 32 bits or shorter, stopping before the first group that is not, or has
// fewer than eight left. Returns the residuals done, or -1 as soon as bits
// would pass limitBits. Built with AVX2 code generation: call it only when
// hostHasAvx2() (codec/CpuCheck.h) says so.
int riceGroupsAvx2(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& p);

// The sum of the zigzags of the first count - count % 8 residuals; AVX2
// code generation as riceGroupsAvx2.
uint64_t zigzagSumAvx2(const int32_t* residuals, int count);

// riceGroupsAvx2 in groups of sixteen, built with AVX-512 F and BW code
// generation: call it only when hostHasAvx512() (codec/CpuCheck.h) says so.
int riceGroupsAvx512(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& p);
// The sum of the zigzags of the first count - count % 16 residuals.
uint64_t zigzagSumAvx512(const int32_t* residuals, int count);

}  // namespace iqpush
