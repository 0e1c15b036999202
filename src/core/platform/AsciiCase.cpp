/*
 * Folds text byte by byte through asciiUpper, for building keys and for comparing.
 */
#include "core/platform/AsciiCase.h"

namespace zovizid::platform {

std::string upperCase(std::string s) {
    for (char& c : s) c = asciiUpper(c);
    return s;
}

bool equalsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiUpper(*a) != asciiUpper(*b)) return false;
    }
    // At least one text has ended here; they match only if both have, so "ab" differs from "ABC".
    return *a == *b;
}

}  // namespace zovizid::platform
