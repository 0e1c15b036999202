/*
 * Checks the reported length against the buffer before ns_initparse reads any of it.
 */
#include "server/net/DnsAnswer.h"

namespace sarv {

bool parseDnsAnswer(const unsigned char* buffer, int received, int bufferBytes, ns_msg* message) {
    if (received < 0 || received > bufferBytes) return false;
    return ::ns_initparse(buffer, received, message) == 0;
}

}  // namespace sarv
