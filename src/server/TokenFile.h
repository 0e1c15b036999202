// Control tokens: made from random bytes, kept one per file in the state
// directory (readable by the owner only), and carried in page links.
#pragma once

#include <string>

namespace sarv {

// 16 random bytes from OpenSSL as 22 base64url characters; empty with *err
// "no random bytes (OpenSSL)" when none could be had.
std::string makeRandomToken(std::string* err);

// Replaces the file with the token and a newline: a temporary file of mode
// 0600 is written, flushed and renamed over path, so a failure leaves the
// previous file and its token in place. *err is "cannot write " + the path
// that failed + ": " + the system's text.
bool writeTokenFile(const std::string& path, const std::string& token, std::string* err);

// The token in the file's first line (trimmed), or a new one written to the
// file when the file is missing or holds no token (empty or white space
// only). *made tells whether a new one was made. Empty with *err on failure.
std::string loadOrMakeToken(const std::string& dir, const std::string& name, bool* made,
                            std::string* err);

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case
// hexadecimal digits.
std::string urlEscape(const std::string& text);

}  // namespace sarv
