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

// writeRiceBelow at the parameter riceParameter gives, set in k, for a
// coder that does not know it yet. With AVX-512 and a `guess` (a stream's
// last packet's, which seldom changes) up to kRiceNarrowUpToK, the zigzags
// are summed while the residuals are coded with the guess, and only where
// the sum gives another parameter are they coded again; otherwise, or with
// a guess of -1, the parameter comes first. The bytes and k are those of
// riceParameter and writeRiceBelow either way.
size_t writeRiceAtParameter(const int32_t* residuals, int count, int guess, uint64_t limitBytes, uint8_t* dst,
                            int& k);
size_t writeRiceAtParameter(const int32_t* residuals, int count, int guess, uint64_t limitBytes, uint8_t* dst,
                            int& k, RiceLanes lanes);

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

// The parameters at which riceNarrowGroupsAvx512 codes: above them a group
// of 32 seldom has every code within 16 bits, and the coder of sixteen is
// as quick.
inline constexpr int kRiceNarrowUpToK = 4;

// For the parameters up to kRiceNarrowUpToK, where a code is seldom longer
// than 16 bits: codes residuals in whole groups of 32 while every code of a
// group is 16 bits or shorter and the group cannot pass limitBits, stopping
// before the first group that is not, could, or has fewer than 32 left, and
// adds the zigzags of the residuals it codes to zigzagSum. Returns the
// residuals done (never refuses: the coders behind it check the limit
// exactly). AVX-512 F and BW code generation, as riceGroupsAvx512.
int riceNarrowGroupsAvx512(const int32_t* residuals, int count, int k, uint64_t limitBits, RicePacker& p,
                           uint64_t& zigzagSum);

}  // namespace iqpush
