// The parameter blocks as pages see them: standard base64 (RFC 4648) in a
// JSON string, read back strictly.
#pragma once

#include <cstddef>
#include <string>

namespace sarv {

// A JSON value: "null" for null data, else the base64 text in double quotes.
std::string base64Encode(const void* data, size_t n);

// Decodes text into exactly n bytes at out. Refuses a text that is not
// 4*ceil(n/3) characters long, a character outside the alphabet, padding
// anywhere but the end of the last group (a third '=' needs a fourth),
// non-zero bits before the padding, or a length other than n.
bool base64DecodeStrict(const std::string& text, void* out, size_t n);

// The URL- and file-name-safe alphabet ('-' and '_' for '+' and '/'),
// without padding: 32 bytes give 43 characters. The form of the server's
// random tokens and sign-in session ids.
std::string base64UrlEncode(const unsigned char* bytes, size_t n);

}  // namespace sarv
