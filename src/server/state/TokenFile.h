// Control tokens: made from random bytes, kept one per file in the state
// directory (readable by the owner only), and carried in page links.
#pragma once

#include <cstddef>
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

// The token kept in a state-directory file: its first 511 bytes without
// trailing line feeds, carriage returns and spaces, read as every state file
// is (readStateFilePrefix: a symbolic link, a directory, a device or a FIFO
// is refused). A missing file, or one holding white space only, gets a new
// token written to it (*made set). A file that is there but cannot be read is
// an error ("cannot read PATH: REASON"), never an empty token, and is left as
// it is. Empty with *err on failure.
std::string loadOrMakeToken(const std::string& dir, const std::string& name, bool* made,
                            std::string* err);

// The first line of a token file named on the command line, up to its first
// line feed with one carriage return before it dropped (a file written on
// another system gives the token that was typed). Reads at most 4096 bytes;
// a FIFO or a process substitution is read as the administrator asked. False
// when the file cannot be opened or read, is not a regular file, FIFO or
// pipe, or its first line is empty.
bool readTokenLine(const std::string& path, std::string& token);

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case
// hexadecimal digits.
std::string urlEscape(const std::string& text);

}  // namespace sarv
