// Reading an answer the system's resolver wrote into a buffer: the one rule
// for what of it may be parsed, shared by the RadioDNS look-ups and the
// tunnel's address check.
#pragma once

#include <arpa/nameser.h>

namespace sarv {

// Parses the answer of `received` bytes, as the resolver reported them, in a
// buffer of bufferBytes into *message. False for a failed query (a negative
// length), for an answer longer than the buffer and for one that does not
// parse. Over TCP glibc reports the whole length the server announced while
// it copies only what the buffer holds: such an answer is cut short, and a
// prefix of it is no answer, even where it happens to parse.
bool parseDnsAnswer(const unsigned char* buffer, int received, int bufferBytes, ns_msg* message);

}  // namespace sarv
