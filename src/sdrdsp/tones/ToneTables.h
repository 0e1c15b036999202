// The sub-audible signalling tables: the 50 CTCSS tones, the 104 DCS codes,
// the 23-bit DCS words and the table of their rotations shared by the tone
// detector, the tone squelch and the tone scan.
#pragma once

#include <array>
#include <cstdint>

namespace sdrdsp_tones {

constexpr int kCtcssToneCount = 50;
constexpr int kDcsCodeCount = 104;
constexpr int kDcsWordBits = 23;
constexpr std::uint32_t kDcsWordMask = 0x7FFFFF;

extern const std::array<double, kCtcssToneCount> ctcssTones;
// Code numbers whose decimal digits are the code's octal digits.
extern const std::array<std::int32_t, kDcsCodeCount> dcsCodes;

// The Golay (23,12) word of a code: the nine bits of the octal value least
// significant first, then 0, 0, 1, then eleven parity bits; the first bit
// sent is bit 22. 0 for a number with a digit above 7.
std::uint32_t dcsWord(std::int32_t code);

// For each code in table order, entry 2k holds the 23 left rotations of its
// word and entry 2k + 1 those of the word's complement, rotation 0 first.
struct DcsWordTable {
    std::array<std::array<std::uint32_t, kDcsWordBits>, 2 * kDcsCodeCount> entries;
};

// Built once per process, on first use from any thread.
const DcsWordTable& dcsWordTable();

// The first code in table order whose normal word, in some rotation, is
// `word`; 0 when none.
std::int32_t normalCodeWithWord(std::uint32_t word);

// The first code in table order whose complemented word, in some rotation, is
// `word`; 0 when none.
std::int32_t invertedCodeWithWord(std::uint32_t word);

// Index of a DCS code in the table, -1 when it is not one.
int dcsCodeIndex(std::int32_t code);

}  // namespace sdrdsp_tones
