// Small text helpers of the station-logo service.
#pragma once

#include <cstddef>
#include <string>

namespace sarv {

// Each byte through the C locale's lower-casing.
std::string lowerCase(const std::string& text);
// Whether the first length characters of text are all hexadecimal digits.
bool allHex(const char* text, std::size_t length);
// Whether text is not empty and made of decimal digits only.
bool allDigits(const std::string& text);
// "+" becomes a space; "%" and two hexadecimal digits become their byte;
// any other "%" stays as it is.
std::string urlDecode(const std::string& text);

}  // namespace sarv
