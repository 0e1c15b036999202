// UTF-8 encoding and repair for texts that leave the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sarv {

inline constexpr std::uint32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of a code point (at most 0x10FFFF; surrogates are the
// caller's business).
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when the
// bytes there do not begin a valid sequence (stray continuation byte,
// overlong form, surrogate, above U+10FFFF, or cut short). In the last case
// *badLength holds how many bytes form the maximal invalid subpart (at least 1),
// which is what one U+FFFD stands for.
std::size_t validUtf8Length(const std::string& s, std::size_t i, std::size_t* badLength);

// True when the whole text is valid UTF-8.
bool isValidUtf8(const std::string& s);

// The longest prefix of at most limit bytes that does not end inside a UTF-8
// character (the byte after it is no continuation byte).
std::string truncateUtf8(const std::string& s, std::size_t limit);

}  // namespace sarv
