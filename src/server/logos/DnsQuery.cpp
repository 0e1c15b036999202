/*
 * Asks the resolver for CNAME or SRV records and picks one target from the answer section. Both
 * look-ups send their question through dnsQuery, which has readDnsAnswer judge the reply, and then
 * pass the parsed message to cnameOfAnswer or srvOfAnswer. The ns_msg points into the answer
 * buffer, so that vector must stay alive and unresized while records are read.
 */
#include "server/logos/DnsQuery.h"

#include <netinet/in.h>
#include <resolv.h>

#include <climits>

#include "server/net/DnsAnswer.h"

namespace sarv {
namespace {

constexpr int kTypeCname = 5;
constexpr int kTypeSrv = 33;

// The domain name at data inside the message, expanded.
bool expandName(const ns_msg& message, const unsigned char* data, std::string* name) {
    char text[DnsLimits::kNameBytes];
    // A compressed name refers back to earlier bytes of the message, so dn_expand needs the
    // message's bounds as well as data.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data, text, sizeof text) < 0) return false;
    *name = text;
    return true;
}

}  // namespace

bool dnsQuery(const std::string& name, int type, std::vector<unsigned char>* answer, ns_msg* message,
              FetchCode* error) {
    *error = FetchCode::Failed;
    struct __res_state state {};
    if (res_ninit(&state) != 0) return false;
    // Set after res_ninit, which fills in the configured defaults and would overwrite them.
    state.retrans = DnsLimits::kRetransmitS;
    state.retry = DnsLimits::kTries;
    answer->assign(DnsLimits::kAnswerBytes, 0);
    unsigned char query[DnsLimits::kQueryBytes];
    const int queryLength =
        res_nmkquery(&state, ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, query, sizeof query);
    if (queryLength < 0) {
        res_nclose(&state);
        return false;
    }
    const int received =
        res_nsend(&state, query, queryLength, answer->data(), static_cast<int>(answer->size()));
    res_nclose(&state);
    return readDnsAnswer(answer->data(), received, static_cast<int>(answer->size()), message, error);
}

bool readDnsAnswer(const unsigned char* buffer, int received, int bufferBytes, ns_msg* message, FetchCode* error) {
    *error = FetchCode::Failed;
    if (!parseDnsAnswer(buffer, received, bufferBytes, message)) return false;
    *error = FetchCode::Done;
    return ns_msg_getflag(*message, ns_f_rcode) == 0;
}

FetchCode cnameLookup(const std::string& name, std::string* target) {
    target->clear();
    std::vector<unsigned char> answer;
    ns_msg message{};
    FetchCode error = FetchCode::Failed;
    // For a name that does not exist error is Done, so the caller gets a finished look-up with an
    // empty target, not a failure.
    if (!dnsQuery(name, kTypeCname, &answer, &message, &error)) return error;
    return cnameOfAnswer(message, target);
}

FetchCode cnameOfAnswer(ns_msg& message, std::string* target) {
    target->clear();
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record{};
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) return FetchCode::Failed;
        if (ns_rr_type(record) != kTypeCname) continue;
        return expandName(message, ns_rr_rdata(record), target) ? FetchCode::Done : FetchCode::Failed;
    }
    return FetchCode::Done;
}

FetchCode srvLookup(const std::string& name, std::string* target, int* port) {
    *port = -1;
    target->clear();
    std::vector<unsigned char> answer;
    ns_msg message{};
    FetchCode error = FetchCode::Failed;
    if (!dnsQuery(name, kTypeSrv, &answer, &message, &error)) return error;
    return srvOfAnswer(message, target, port);
}

FetchCode srvOfAnswer(ns_msg& message, std::string* target, int* port) {
    *port = -1;
    target->clear();
    // Above any 16-bit priority, so the first usable record is taken whatever its priority.
    int best = INT_MAX;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record{};
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) return FetchCode::Failed;
        // SRV data is priority, weight and port, two bytes each, then the target name of at least
        // one byte: 7 bytes at the least.
        if (ns_rr_type(record) != kTypeSrv || ns_rr_rdlen(record) < 7) continue;
        const unsigned char* data = ns_rr_rdata(record);
        const int priority = ns_get16(data);
        // An equal priority does not replace the earlier record: of 10, 5 and 5 the second is
        // kept.
        if (priority >= best) continue;
        std::string name6;
        // Expanded into a local name first, so that port and target change together and belong to
        // the same record.
        if (!expandName(message, data + 6, &name6)) return FetchCode::Failed;
        *port = ns_get16(data + 4);
        *target = name6;
        best = priority;
    }
    return FetchCode::Done;
}

}  // namespace sarv
