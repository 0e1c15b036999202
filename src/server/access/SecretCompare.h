// Comparison of a secret a client presents (a page's token, the admin
// password, a sign-in id) with the one the server keeps.
#pragma once

#include <string>

namespace sarv {

// True when presented equals a non-empty secret. Takes the same time for
// every presented text of a given length: every presented byte is compared
// (with the secret's byte at the same place modulo its length), so the time
// tells nothing of where a wrong guess first differs, nor of the secret's
// length.
bool secretMatches(const std::string& presented, const std::string& secret);

}  // namespace sarv
