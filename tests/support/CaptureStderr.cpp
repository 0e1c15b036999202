/*
 * Points descriptor 2 at a temporary file while a callback runs, so writes that bypass stdio are
 * caught too, then puts the saved descriptor back and returns the file's bytes.
 */
#include "support/CaptureStderr.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vs_test {

std::string captureStderr(const std::function<void()>& fn) {
    TempDir dir;
    const std::string path = dir.path() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(file, STDERR_FILENO);
    fn();
    // Text still buffered here would otherwise reach the restored stderr, not the file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::string text;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(in);
    }
    return text;
}

}  // namespace vs_test
