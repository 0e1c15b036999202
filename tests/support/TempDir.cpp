/*
 * Makes a uniquely named directory with mkdtemp and deletes its tree on destruction.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vs_test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vs-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With ec, a failed removal is not thrown from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vs_test
