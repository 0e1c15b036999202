#include "server/TokenFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "server/StateFile.h"

namespace sarv {
namespace {

void setError(std::string* err, const std::string& text) {
    if (err) *err = text;
}

std::string base64Url(const unsigned char* bytes, std::size_t n) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bits = (bits << 8) | bytes[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
    return out;
}

// A token file holds the token and a line feed; a token written by hand may
// be any text of up to 511 bytes: only trailing line feeds, carriage returns
// and spaces are dropped.
std::string tokenFromFile(const std::string& text) {
    std::string token = text.substr(0, 511);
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
    return base64Url(bytes, sizeof bytes);
}

bool writeTokenFile(const std::string& path, const std::string& token, std::string* err) {
    if (writeFileAtomic(path, 0600, token + "\n")) return true;
    setError(err, "cannot write " + path + ": " + std::strerror(errno));
    return false;
}

std::string loadOrMakeToken(const std::string& dir, const std::string& name, bool* made,
                            std::string* err) {
    if (made) *made = false;
    const std::string path = dir + "/" + name;
    std::string content;
    const StateFileRead read = readStateFile(path, content);
    if (read == StateFileRead::Failed) {
        setError(err, "cannot read " + path);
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
