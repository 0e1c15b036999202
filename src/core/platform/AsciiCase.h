// ASCII case folding for serial numbers and the keys built from them: only
// the letters a-z and A-Z fold, as toupper does in the C locale, whatever
// locale the process runs in. Every layer that compares or keys serials
// without regard to case uses these.
#pragma once

#include <string>

namespace zovizid::platform {

constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with every ASCII lower-case letter upper-cased; other bytes kept.
std::string upperCase(std::string s);

// Whether two NUL-terminated texts are equal but for the case of ASCII letters.
bool equalsIgnoringAsciiCase(const char* a, const char* b);

}  // namespace zovizid::platform
