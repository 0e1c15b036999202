// Reading the resolver's answer to the tunnel's address question.
#pragma once

#include <string>

namespace sarv {

// The answer buffer of the address query.
inline constexpr int kDnsAnswerBytes = 2048;

// The first A record of the answer section that parses, as dotted text;
// empty when there is none. length is what the resolver returned: one above
// the buffer's size (glibc gives the whole length of a longer answer taken
// over TCP) is no answer, never read past the buffer.
std::string firstAddressRecord(const unsigned char* answer, int length, int bufferBytes);

}  // namespace sarv
