// The RDS block code: a (26,16) shortened cyclic code, generator
// x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, whose checkword is XORed with an
// offset word that marks the block's place in the group.
#pragma once

#include <cstdint>

namespace sdrdsp_fm {

// Offset kinds in the order the decoder numbers them.
enum RdsOffset : int { kOffsetA = 0, kOffsetB = 1, kOffsetC = 2, kOffsetCPrime = 3, kOffsetD = 4 };

inline constexpr int kRdsOffsetKinds = 5;
inline constexpr std::uint16_t kRdsOffsetWords[kRdsOffsetKinds] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};
inline constexpr std::uint32_t kRdsGenerator = 0x5B9;  // with the x^10 term
inline constexpr int kRdsBlockBits = 26;
inline constexpr int kRdsMaxBurst = 5;

// Remainder of the 26-bit word (first-received bit = bit 25, bits above 25
// ignored) divided by the generator; a correct block leaves its offset word.
std::uint16_t rdsSyndrome(std::uint32_t word);

// Remainder of info * x^10 for a 16-bit information word, without offset.
std::uint16_t rdsCheckword(std::uint16_t info);

// The 26-bit codeword of info at an offset kind.
inline std::uint32_t rdsCodeword(std::uint16_t info, int kind) {
    return (static_cast<std::uint32_t>(info) << 10) | (rdsCheckword(info) ^ kRdsOffsetWords[kind]);
}

// The 1024-entry table that maps a syndrome difference to the shortest burst
// of at most clamp(length, 1, 5) bits that produces it (0: none). All five
// tables are built on the first call, once, and shared read-only.
const std::uint32_t* rdsBurstTable(int length);

// Position 0..3 in the group of an offset kind (C and C' share position 2).
int rdsBlockOfOffset(int kind);

// Offset kind expected at a position 0..3.
int rdsOffsetOfBlock(int position);

}  // namespace sdrdsp_fm
