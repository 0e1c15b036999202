/*
 * Builds repeatable firmware bytes from a seed, writes bytes or text to a path unchanged, and
 * formats the digest line that ties an image to its file name. A test can so assemble a set
 * directory whose manifest matches its images or deliberately misses them.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "service/Sha256.h"

namespace vs_test {

// Random firmware images and a manifest for them, written into a directory.
inline std::vector<uint8_t> randomImage(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(size);
    // Keeps the low 8 bits of each 32-bit draw.
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string manifestLine(const std::vector<uint8_t>& bytes, const std::string& name) {
    return zovizid::service::sha256Hex(bytes.data(), bytes.size()) + "  " + name + "\n";
}

}  // namespace vs_test
