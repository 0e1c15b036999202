// Fuzz target for the station-logo client's readers of DNS answers: the
// answer as the resolver hands it over (its reported length may exceed the
// buffer), the first CNAME of the answer section (the broadcaster's name)
// and the SRV record of lowest priority (the service-information server).
// Beyond not crashing or reading past the answer it checks that
// - only the buffer is parsed, whatever length is reported,
// - a name read is printable text of at most 1,024 characters (the
//   resolver writes any other byte as an escape),
// - an SRV answer gives no port without a record (-1 and no target), or a
//   port of 0 to 65535 from a usable SRV record of the answer section.
#include <arpa/nameser.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/logos/DnsQuery.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkName(const std::string& name) {
    check(name.size() < sarv::DnsLimits::kNameBytes);
    for (const char c : name) check(c >= 0x20 && c <= 0x7e);
}

// The lowest priority among the usable SRV records before the first that
// does not parse, read again record by record; INT_MAX when there is none.
int lowestSrvPriority(ns_msg& message) {
    int lowest = INT_MAX;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record{};
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        if (ns_rr_type(record) != 33 || ns_rr_rdlen(record) < 7) continue;
        const int priority = ns_get16(ns_rr_rdata(record));
        if (priority < lowest) lowest = priority;
    }
    return lowest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the answer's size, so that a read past it is caught.
    const std::vector<unsigned char> answer(data, data + size);
    const int length = static_cast<int>(size);
    for (const int reported : {length, length + 1, 70000}) {
        ns_msg message{};
        sarv::FetchCode error = sarv::FetchCode::Failed;
        const bool usable = sarv::readDnsAnswer(answer.data(), reported, length, &message, &error);
        if (error != sarv::FetchCode::Done) {
            check(!usable);
            continue;
        }
        check(ns_msg_base(message) == answer.data());
        check(ns_msg_end(message) <= answer.data() + length);
        if (!usable) continue;
        std::string cname;
        if (sarv::cnameOfAnswer(message, &cname) == sarv::FetchCode::Done) checkName(cname);
        std::string target;
        int port = 7;
        if (sarv::srvOfAnswer(message, &target, &port) == sarv::FetchCode::Done) {
            check(port >= -1 && port <= 65535);
            if (port == -1) check(target.empty());
            checkName(target);
        }
        if (port >= 0) check(lowestSrvPriority(message) < INT_MAX);
    }
    return 0;
}
