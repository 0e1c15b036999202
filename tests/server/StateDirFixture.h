// A fresh state directory per test, one file's path in it, and whole-file
// text helpers for the files the server keeps there.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/TempDir.h"

namespace vs_test {

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StateDirTest : public ::testing::Test {
protected:
    explicit StateDirTest(const std::string& fileName) : path(dir.path() + "/" + fileName) {}

    TempDir dir;
    const std::string path;  // the file under test, not yet written
};

}  // namespace vs_test
