// UTF-8 checks for texts a station sends and for copies into caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sdrdsp_fm {

// Length (1 to 4) of the valid UTF-8 sequence starting at s[i], or 0 when the
// byte there does not begin one, by the rule of unicode/Utf8Sequence.h: a
// stray continuation byte, 0xF8 and above, an overlong form, a surrogate, a
// code point above 0x10FFFF or a sequence cut short by the end of the input.
std::size_t utf8SequenceLength(const std::string& s, std::size_t i);

// out = in with every byte that does not begin a valid sequence replaced by '?'.
void sanitizeUtf8(std::string& out, const std::string& in);

// A field the station sends in UTF-8 (the long station name): the bytes up to
// a carriage return, a zero byte or count, trailing spaces and carriage
// returns dropped, then sanitised.
std::string rdsUtf8Field(const char* bytes, int count);

// Copies s into dst[n], always terminated, never cutting a character: a
// sequence is copied whole or not at all, an invalid byte becomes '?'.
void copyToCString(char* dst, std::size_t n, const std::string& s);

}  // namespace sdrdsp_fm
