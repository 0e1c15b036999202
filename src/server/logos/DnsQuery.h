// DNS questions through the system's resolver, each on its own resolver
// state, for the RadioDNS look-up.
#pragma once

#include <arpa/nameser.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/logos/FetchCode.h"

namespace sarv {

struct DnsLimits {
    static constexpr std::size_t kAnswerBytes = 8192;
    static constexpr std::size_t kQueryBytes = 512;
    static constexpr int kRetransmitS = 2;
    static constexpr int kTries = 2;
    static constexpr std::size_t kNameBytes = 1025;
};

// Asks for the records of one type. True when an answer arrived, parsed
// within the buffer and has response code 0; *error is then Done. False with
// *error Failed for a resolver failure, Done for an answer with another
// response code (NXDOMAIN and the like).
bool dnsQuery(const std::string& name, int type, std::vector<unsigned char>* answer, ns_msg* message,
              FetchCode* error);

// The target of the first CNAME record of name; empty target when there is
// none. Failed for a resolver failure or a record that does not parse.
FetchCode cnameLookup(const std::string& name, std::string* target);

// The SRV record of name with the lowest priority (the first on ties);
// *port is -1 when none was usable.
FetchCode srvLookup(const std::string& name, std::string* target, int* port);

// The readers of an answer, apart from the resolver that fetched it.
// An answer of `received` bytes as the resolver reported them, into a buffer
// of bufferBytes, read as parseDnsAnswer reads it (one longer than the
// buffer is cut short: no answer). As dnsQuery.
bool readDnsAnswer(const unsigned char* buffer, int received, int bufferBytes, ns_msg* message, FetchCode* error);
// The target of the first CNAME record of the answer section, as cnameLookup.
FetchCode cnameOfAnswer(ns_msg& message, std::string* target);
// The usable SRV record of lowest priority in the answer section, as srvLookup.
FetchCode srvOfAnswer(ns_msg& message, std::string* target, int* port);

}  // namespace sarv
