// The canonical text of a client address, the form bans are kept and
// compared in.
#pragma once

#include <string>

namespace sarv {

// Trims spaces and tabs, drops brackets around an IPv6 literal and a "%"
// zone suffix, and prints the address again as inet_ntop does (an
// IPv4-mapped IPv6 address as plain IPv4). Empty when the text is no IPv4 or
// IPv6 address.
std::string normaliseAddress(const std::string& text);

}  // namespace sarv
