/*
 * Builds an ordered list of candidate paths and returns the first that passes the file tests.
 * Nothing is cached, so each call sees PATH and the files as they are then.
 */
#include "server/tunnel/FindExecutable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sarv {
namespace {

constexpr const char* kProgram = "/cloudflared";
constexpr const char* kPackagedDir = "/usr/lib/vantrel";
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The S_ISREG test is needed because access also grants X_OK on a directory that may be searched.
bool isRunnable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> candidates(const std::string& ownDir) {
    std::vector<std::string> out;
    if (!ownDir.empty()) out.push_back(ownDir + kProgram);
    out.push_back(std::string(kPackagedDir) + kProgram);
    const char* env = std::getenv("PATH");
    const std::string path = env == nullptr ? kDefaultPath : env;
    std::size_t start = 0;
    // "/a::/b" gives "/a", an empty piece that is skipped, and "/b"; start is then 7, past the
    // size of 6, and the loop ends. An empty PATH makes one pass and adds nothing.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        if (colon > start) out.push_back(path.substr(start, colon - start) + kProgram);
        start = colon + 1;
    }
    return out;
}

}  // namespace

std::string findExecutable(const std::string& ownDir) {
    for (const std::string& candidate : candidates(ownDir)) {
        if (isRunnable(candidate)) return candidate;
    }
    return {};
}

const char* cloudflaredInstallHint() {
    return "  sudo curl -fsSL https://pkg.cloudflare.com/cloudflare-main.gpg -o "
           "/usr/share/keyrings/cloudflare-main.gpg\n"
           "  echo 'deb [signed-by=/usr/share/keyrings/cloudflare-main.gpg] https://pkg.cloudflare.com/cloudflared "
           "any main' | sudo tee /etc/apt/sources.list.d/cloudflared.list\n"
           "  sudo apt-get update && sudo apt-get install cloudflared\n";
}

}  // namespace sarv
