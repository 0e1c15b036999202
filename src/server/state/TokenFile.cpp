#include "server/state/TokenFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/state/StateFile.h"
#include "server/text/Base64.h"

namespace sarv {
namespace {

constexpr std::size_t kMaxTokenBytes = 511;
constexpr std::size_t kMaxLineBytes = 4096;

void setError(std::string* err, const std::string& text) {
    if (err) *err = text;
}

// Reads from fd until maxBytes are held, the end of the file, or (with
// toLineFeed) a line feed has been read.
bool readUpTo(int fd, std::size_t maxBytes, bool toLineFeed, std::string& out, std::string* err) {
    char buf[512];
    while (out.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buf, maxBytes - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(err, std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (toLineFeed && std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) break;
    }
    return true;
}

// A token file holds the token and a line feed; a token written by hand may
// be any text of up to 511 bytes: only trailing line feeds, carriage returns
// and spaces are dropped.
std::string tokenFromFile(const std::string& text) {
    std::string token = text.substr(0, kMaxTokenBytes);
    const auto last = token.find_last_not_of("\n\r ");
    token.erase(last == std::string::npos ? 0 : last + 1);
    // White space alone is no token: it must never read as "no token needed".
    if (token.find_first_not_of(" \t\n\r\v\f") == std::string::npos) token.clear();
    return token;
}

}  // namespace

std::string makeRandomToken(std::string* err) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        setError(err, "no random bytes (OpenSSL)");
        return {};
    }
    return base64UrlEncode(bytes, sizeof bytes);
}

bool writeTokenFile(const std::string& path, const std::string& token, std::string* err) {
    std::string reason;
    if (writeFileAtomic(path, 0600, token + "\n", &reason)) return true;
    setError(err, "cannot write " + path + ": " + reason);
    return false;
}

std::string loadOrMakeToken(const std::string& dir, const std::string& name, bool* made,
                            std::string* err) {
    if (made) *made = false;
    const std::string path = dir + "/" + name;
    std::string content, reason;
    const StateFileRead read = readStateFilePrefix(path, content, kMaxTokenBytes, &reason);
    if (read == StateFileRead::Failed) {
        // Never "no token": the caller must not run open, nor overwrite a
        // file it could not read.
        setError(err, "cannot read " + path + ": " + reason);
        return {};
    }
    if (read == StateFileRead::Read) {
        std::string token = tokenFromFile(content);
        // An empty file is no token at all, never "no token needed".
        if (!token.empty()) return token;
    }
    std::string token = makeRandomToken(err);
    if (token.empty()) return {};
    if (!writeTokenFile(path, token, err)) return {};
    if (made) *made = true;
    return token;
}

bool readTokenLine(const std::string& path, std::string& token) {
    token.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool readable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
    std::string content;
    const bool read = readable && readUpTo(fd, kMaxLineBytes, true, content, nullptr);
    ::close(fd);
    if (!read) return false;
    token = content.substr(0, content.find('\n'));
    if (!token.empty() && token.back() == '\r') token.pop_back();
    return !token.empty();
}

std::string urlEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '.' || u == '_' || u == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

}  // namespace sarv
