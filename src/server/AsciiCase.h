// Case folding for serials and receiver keys, the normaliser behind every
// serial-keyed map: ASCII letters only, as toupper does in the C locale,
// whatever locale the process runs in.
#pragma once

#include <string>

namespace sarv {

inline std::string upperCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace sarv
