// Whole-file text helpers for tests that write a file for the code under test
// or check what it wrote. Bytes pass unchanged; a missing file reads as "".
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace vs_test {

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vs_test
