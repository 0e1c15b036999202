// Where the server finds cloudflared, and how to install it when it is not
// there.
#pragma once

#include <string>

namespace sarv {

// The first cloudflared that is a regular file (links followed) the process
// may execute: beside the server's own executable (ownDir, when not empty),
// in /usr/lib/vantrel, then in each non-empty entry of PATH (unset:
// "/usr/local/bin:/usr/bin:/bin"; set but empty: none). Empty when none is.
std::string findExecutable(const std::string& ownDir);

// Three indented shell lines that install cloudflared from its vendor's
// Debian package repository, each ended by a line feed.
const char* cloudflaredInstallHint();

}  // namespace sarv
