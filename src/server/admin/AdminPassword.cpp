/*
 * Makes, keeps and normalises the admin password. Loading tries the file in the state directory
 * first and falls back to a fresh password; that one is written back only when a directory is
 * given and reading did not fail. The text comes back as it is kept, hyphens included, so a
 * comparison must put both sides through the normaliser.
 */
#include "server/admin/AdminPassword.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include "server/state/StateFile.h"
#include "server/state/TokenFile.h"

namespace sarv {
namespace {

constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";  // 32 characters, no l, o, 0, 1
constexpr size_t kPasswordLetters = 12;
constexpr size_t kFileBytes = 127;
constexpr size_t kMinNormalised = 8;
constexpr const char* kFileName = "admin-password";
constexpr const char* kThisRunOnly = "; the admin password is for this run only";

std::string trimmedEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string makeAdminPasswordText() {
    unsigned char bytes[kPasswordLetters];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string text;
    for (size_t i = 0; i < kPasswordLetters; ++i) {
        if (i == 4 || i == 8) text += '-';
        // The alphabet has 32 characters, so the low five bits of a random byte pick each with
        // equal chance: 200 & 31 is 8, the letter 'i'. An alphabet of another length would need
        // another way to pick.
        text += kAlphabet[bytes[i] & 31];
    }
    return text;
}

std::string normalisePassword(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t' || c == ' ' || c == '-') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string loadOrMakeAdminPassword(const std::string& stateDir, bool* made, std::string* error) {
    if (made != nullptr) *made = false;
    const std::string path = stateDir.empty() ? std::string() : stateDir + "/" + kFileName;
    std::string unreadable;  // why the file that is there could not be read
    if (!path.empty()) {
        std::string content;
        std::string reason;
        const StateFileRead read = readStateFilePrefix(path, content, kFileBytes, &reason);
        if (read == StateFileRead::Read) {
            const std::string kept = trimmedEnd(content);
            // The length is taken after normalising, so separators do not count: "abcd-efg" has
            // seven characters left and is replaced by a new password.
            if (!kept.empty() && normalisePassword(kept).size() >= kMinNormalised) return kept;
        } else if (read == StateFileRead::Failed) {
            unreadable = reason;
        }
    }
    const std::string fresh = makeAdminPasswordText();
    if (fresh.empty()) {
        if (error != nullptr) *error = "no random bytes (OpenSSL)";
        return {};
    }
    if (path.empty()) {
        if (error != nullptr) *error = "no state directory: the admin password is for this run only";
        return fresh;
    }
    if (!unreadable.empty()) {
        // Whatever the file holds is the owner's: it is not overwritten.
        if (error != nullptr) *error = "cannot read " + path + ": " + unreadable + kThisRunOnly;
        return fresh;
    }
    std::string reason;
    // *made becomes true only once the file is written; after a failed write the caller still gets
    // the password, with the reason in *error.
    if (writeFileAtomic(path, 0600, fresh + "\n", &reason)) {
        if (made != nullptr) *made = true;
    } else if (error != nullptr) {
        *error = "cannot write " + path + ": " + reason + kThisRunOnly;
    }
    return fresh;
}

}  // namespace sarv
