// The admin password: made from random bytes, kept in the state directory's
// "admin-password", and compared in the form in which it may be typed.
#pragma once

#include <string>

namespace sarv {

// Three groups of four characters from "abcdefghijkmnpqrstuvwxyz23456789"
// joined by '-'; empty when OpenSSL gives no random bytes.
std::string makeAdminPasswordText();

// The password of the state directory's "admin-password" file (its first 127
// bytes without trailing line feeds, carriage returns and blanks), or a new
// one kept there when the file is missing, empty or too short (*made set).
// A file that is there but cannot be read is left as it is: the new password
// is for this run only and *error names the file and the reason. *error is
// also set when there is no state directory or the file cannot be written,
// and left alone otherwise. Empty only when no random bytes could be had.
std::string loadOrMakeAdminPassword(const std::string& stateDir, bool* made, std::string* error);

// The form in which passwords are compared: tabs, blanks and '-' dropped,
// ASCII capitals lowered, every other byte kept.
std::string normalisePassword(const std::string& text);

}  // namespace sarv
