// A fresh state directory per test and one file's path in it; the whole-file
// text helpers come with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "support/TextFile.h"

namespace vs_test {

class StateDirTest : public ::testing::Test {
protected:
    explicit StateDirTest(const std::string& fileName) : path(dir.path() + "/" + fileName) {}

    TempDir dir;
    const std::string path;  // the file under test, not yet written
};

}  // namespace vs_test
