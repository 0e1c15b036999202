/*
 * Checks a raw DNS reply through parseDnsAnswer, then walks its answer section with the resolver
 * library's ns_* calls and turns one IPv4 address into text.
 */
#include "server/tunnel/DnsAnswer.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>

#include "server/net/DnsAnswer.h"

namespace sarv {

std::string firstAddressRecord(const unsigned char* answer, int length, int bufferBytes) {
    ns_msg message;
    if (!parseDnsAnswer(answer, length, bufferBytes, &message)) return {};
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (::ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
        // An alias record may stand before the address, so other types are passed over; inet_ntop
        // reads exactly four bytes, hence the length test.
        if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text) == nullptr) return {};
        return text;
    }
    return {};
}

}  // namespace sarv
