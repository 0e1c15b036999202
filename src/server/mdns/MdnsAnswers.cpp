// The responder's records, and what it does with every message it receives:
// which are accepted, how their questions and records are read, and how
// queries for its names are answered.
#include <netinet/in.h>

#include <cstring>

#include "server/mdns/MdnsResponderState.h"
#include "server/mdns/MdnsSockets.h"

namespace sarv {
namespace {

// The value is 0x8001: class IN with the top bit set, which tells receivers to replace what they
// have cached for that name and type.
constexpr std::uint16_t kClassFlush = kMdnsClassIn | kMdnsTopBit;
constexpr std::uint32_t kHostTtl = 120;      // s
constexpr std::uint32_t kServiceTtl = 4500;  // s
constexpr int kTtlFromOffLink = 255;
constexpr auto kAnswerInterval = std::chrono::seconds(1);
constexpr auto kProbeAnswerInterval = std::chrono::milliseconds(250);
constexpr double kUnicastBucket = 20.0;  // replies
constexpr double kUnicastRefillPerS = 20.0;

enum Section { kAnswerSection = 1, kAuthoritySection = 2, kAdditionalSection = 3 };

// The kinds in bit order, for per-kind bookkeeping.
constexpr MdnsRecordKind kKinds[kMdnsKindCount] = {HostA,       HostAaaa,    TypePtr,
                                                   ServicesPtr, InstanceSrv, InstanceTxt};

// Owner, type, class and TTL of the kinds that are one record each; the
// address kinds give one record per address of the interface.
struct KindRow {
    MdnsRecordKind kind;
    int type;
    std::uint16_t rrclass;
    std::uint32_t ttl;
};
// The two PTR rows leave the flush bit out because other hosts publish PTR records under the same
// names, and a flush would drop theirs from caches. The other four kinds belong to names that only
// this host may hold.
constexpr KindRow kKindRows[] = {
    {HostA, kMdnsTypeA, kClassFlush, kHostTtl},
    {HostAaaa, kMdnsTypeAaaa, kClassFlush, kHostTtl},
    {TypePtr, kMdnsTypePtr, kMdnsClassIn, kServiceTtl},
    {ServicesPtr, kMdnsTypePtr, kMdnsClassIn, kServiceTtl},
    {InstanceSrv, kMdnsTypeSrv, kClassFlush, kHostTtl},
    {InstanceTxt, kMdnsTypeTxt, kClassFlush, kServiceTtl},
};

// Expects a single kind. A mask of several kinds equals no row and would fall through to the HostA
// row.
const KindRow& rowOf(MdnsRecordKind kind) {
    for (const KindRow& row : kKindRows) {
        if (row.kind == kind) return row;
    }
    return kKindRows[0];
}

// The record keeps a view of name, so the string behind it must stay unchanged until the message
// has been written. A goodbye differs only in its TTL of 0, which tells caches to drop the record.
MdnsRecord recordOf(MdnsRecordKind kind, std::string_view name, bool goodbye) {
    const KindRow& row = rowOf(kind);
    MdnsRecord r;
    r.name = name;
    r.type = row.type;
    r.rrclass = row.rrclass;
    r.ttl = goodbye ? 0 : row.ttl;
    return r;
}

bool inSubnet(const MdnsSubnet& subnet, const unsigned char* address, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        if (((address[i] ^ subnet.address[i]) & subnet.mask[i]) != 0) return false;
    }
    return true;
}

// The address stays in network byte order, with IPv4 in the first 4 bytes; the port is in host
// order.
struct Source {
    int family = 0;  // 0: not an address we can read
    unsigned char address[16] = {};
    std::uint16_t port = 0;
};

// The length is tested before the family is read, so a short address leaves family at 0. The
// copies into local structs avoid reading sa through a type it may not be aligned for.
Source sourceOf(const sockaddr* sa, socklen_t length) {
    Source s;
    if (sa == nullptr) return s;
    if (length >= static_cast<socklen_t>(sizeof(sockaddr_in)) && sa->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        s.family = AF_INET;
        std::memcpy(s.address, &in.sin_addr, 4);
        s.port = ntohs(in.sin_port);
    } else if (length >= static_cast<socklen_t>(sizeof(sockaddr_in6)) && sa->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        s.family = AF_INET6;
        std::memcpy(s.address, &in6.sin6_addr, 16);
        s.port = ntohs(in6.sin6_port);
    }
    return s;
}

bool onLink(const MdnsInterface& iface, const Source& source) {
    const unsigned char* a = source.address;
    if (source.family == AF_INET && a[0] == 169 && a[1] == 254) return true;
    if (source.family == AF_INET6 && a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;
    if (source.family == 0) return false;
    const std::size_t bytes = source.family == AF_INET ? 4 : 16;
    for (const MdnsSubnet& subnet : iface.subnets) {
        if (subnet.family == source.family && inSubnet(subnet, a, bytes)) return true;
    }
    return false;
}

bool isPtrQuestion(std::uint16_t type) {
    return type == kMdnsTypeAny || type == kMdnsTypePtr;
}

}  // namespace

// The key is a type byte followed by the raw address, so 5 bytes for A and 17 for AAAA; other
// sizes are never ours. All interfaces are searched, because a message sent on one may come back
// on another.
bool isOwnHostKey(const MdnsInterfaces& interfaces, const std::string& key) {
    const bool v4 = key.size() == 5 && key[0] == kMdnsTypeA;
    const bool v6 = key.size() == 17 && key[0] == static_cast<char>(kMdnsTypeAaaa);
    if (!v4 && !v6) return false;
    for (const auto& entry : interfaces) {
        for (const LocalAddress& a : entry.second.addresses) {
            if (a.family == (v4 ? AF_INET : AF_INET6) &&
                std::memcmp(a.address, key.data() + 1, v4 ? 4 : 16) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Addresses come from the given interface alone, so each link hears only the addresses that belong
// to it. An unknown ifindex yields no address records, but the service kinds are still built. The
// records hold views into the state's names and must be written before those names change.
std::vector<MdnsRecord> MdnsResponder::buildRecords(unsigned kinds, std::uint32_t ifindex,
                                                    bool goodbye) const {
    const State& s = *state_;
    std::vector<MdnsRecord> out;
    auto iface = s.interfaces.find(ifindex);
    if (iface != s.interfaces.end()) {
        for (const LocalAddress& a : iface->second.addresses) {
            const bool v4 = a.family == AF_INET;
            // Any family other than AF_INET is filtered as AAAA here, and the next line then drops
            // what is not IPv6 either.
            if (!(kinds & (v4 ? HostA : HostAaaa))) continue;
            if (!v4 && a.family != AF_INET6) continue;
            MdnsRecord r = recordOf(v4 ? HostA : HostAaaa, s.hostFull, goodbye);
            std::memcpy(r.address, a.address, v4 ? 4 : 16);
            out.push_back(r);
        }
    }
    if (kinds & TypePtr) {
        MdnsRecord r = recordOf(TypePtr, s.typeFull, goodbye);
        r.target = s.instanceFull;
        out.push_back(r);
    }
    if (kinds & ServicesPtr) {
        MdnsRecord r = recordOf(ServicesPtr, s.servicesName, goodbye);
        r.target = s.typeFull;
        out.push_back(r);
    }
    if (kinds & InstanceSrv) {
        MdnsRecord r = recordOf(InstanceSrv, s.instanceFull, goodbye);
        r.srvPort = static_cast<std::uint16_t>(s.port);
        r.target = s.hostFull;
        out.push_back(r);
    }
    if (kinds & InstanceTxt) {
        MdnsRecord r = recordOf(InstanceTxt, s.instanceFull, goodbye);
        r.txtKey = s.txtKey;
        r.txtValue = s.txtValue;
        out.push_back(r);
    }
    return out;
}

// The result lies in the one sendBuffer of the state, so it has to be sent before the next message
// is built. A return of 0 means nothing may be sent.
std::size_t MdnsResponder::buildMessage(std::uint16_t id, std::uint16_t flags,
                                        std::vector<MdnsQuestion> questions, std::vector<MdnsRecord> answers,
                                        std::vector<MdnsRecord> authority, std::vector<MdnsRecord> additional,
                                        bool legacy) {
    MdnsMessageParts parts;
    parts.id = id;
    parts.flags = flags;
    parts.questions = std::move(questions);
    parts.answers = std::move(answers);
    parts.authority = std::move(authority);
    parts.additional = std::move(additional);
    return writeMdnsMessage(state_->sendBuffer.data(), parts, legacy);
}

// Checks the sender and header, reads the questions, then passes each record to examineRecord,
// which collects findings. The findings go to onResponse for a response; a query goes to breakTie
// while probing and to answerQuery otherwise.
void MdnsResponder::handlePacket(const std::uint8_t* message, std::size_t length, int family,
                                 std::uint32_t ifindex, int ttl, const sockaddr* source,
                                 socklen_t sourceLength) {
    State& s = *state_;
    auto iface = s.interfaces.find(ifindex);
    if (iface == s.interfaces.end() || iface->second.addresses.empty() || length < kMdnsHeaderBytes) return;
    const bool onLinkByAddress = onLink(iface->second, sourceOf(source, sourceLength));
    // Routers lower the TTL, so a packet that arrives with 255 has crossed none. That admits a
    // neighbour whose subnet is not configured here.
    if (!onLinkByAddress && ttl != kTtlFromOffLink) return;
    const std::uint16_t flags = readBig16(message + 2);
    if ((flags & 0x780F) != 0) return;  // opcode and response code must be 0
    const std::size_t questionCount = readBig16(message + 4);
    // The shortest question takes 5 bytes: a root name of 1, then type and class of 2 each. A
    // 512-byte message can therefore hold at most (512 - 12) / 5 = 100, and a larger count is
    // refused before the loop starts.
    if (questionCount > (length - kMdnsHeaderBytes) / 5) return;

    std::vector<MdnsQuestion> questions;
    std::size_t pos = kMdnsHeaderBytes;
    for (std::size_t i = 0; i < questionCount; ++i) {
        MdnsNameRead name = readMdnsName(message, length, pos);
        // One malformed question drops the whole message, since the start of everything after it
        // is unknown.
        if (!name.valid || name.end + 4 > length) return;
        questions.push_back(
            {std::move(name.text), readBig16(message + name.end), readBig16(message + name.end + 2)});
        pos = name.end + 4;
    }

    MdnsFindings findings;
    findings.isResponse = (flags & 0x8000) != 0;
    // These counts need no limit of their own: each record uses up at least 11 bytes, so a count
    // of 65535 in a short message ends at the first record that does not fit.
    const std::size_t counts[3] = {readBig16(message + 6), readBig16(message + 8), readBig16(message + 10)};
    // An unreadable record ends the walk through all sections, but the findings gathered before it
    // are still acted on below.
    bool readable = true;
    for (int section = kAnswerSection; section <= kAdditionalSection && readable; ++section) {
        for (std::size_t i = 0; i < counts[section - 1]; ++i) {
            const MdnsNameRead name = readMdnsName(message, length, pos);
            if (!name.valid || name.end + 10 > length) {
                readable = false;
                break;
            }
            const std::size_t dataLength = readBig16(message + name.end + 8);
            const std::size_t dataOffset = name.end + 10;
            if (dataOffset + dataLength > length) {
                readable = false;
                break;
            }
            examineRecord(section, readBig16(message + name.end), message, length, pos, dataOffset,
                          dataLength, findings);
            pos = dataOffset + dataLength;
        }
    }

    if (findings.isResponse) {
        onResponse(findings);
    } else if (s.probeState != ProbeState::Probing) {
        // A query with authority records is a probe.
        answerQuery(questions, readBig16(message), counts[1] != 0, family, ifindex, source, sourceLength,
                    onLinkByAddress);
    } else {
        // While probing, the names are not yet ours, so no question is answered; only the rival's
        // proposed host records count.
        breakTie(findings.peerHostRecords, ifindex);
    }
}

// Sorts a record by what it means for our names. Host addresses in a response may show a conflict,
// while those in a query's authority section are another prober's claims, kept as keys for
// breakTie. Other records leave the findings untouched.
void MdnsResponder::examineRecord(int section, int type, const std::uint8_t* message, std::size_t length,
                                  std::size_t nameOffset, std::size_t dataOffset, std::size_t dataLength,
                                  MdnsFindings& findings) const {
    const State& s = *state_;
    const std::string name = decodeMdnsName(message, length, nameOffset);
    const bool dataInside = dataOffset <= length && dataLength <= length - dataOffset;
    if (sameMdnsName(name, s.hostFull) && (type == kMdnsTypeA || type == kMdnsTypeAaaa)) {
        if (!dataInside) return;
        std::string key(1, static_cast<char>(type));
        key.append(reinterpret_cast<const char*>(message + dataOffset), dataLength);
        if (findings.isResponse && section != kAuthoritySection) {
            findings.hostSeen = true;
            // A conflict, once found, stays: a later record that carries one of our own addresses
            // must not clear it.
            if (!findings.hostConflict) findings.hostConflict = !isOwnHostKey(s.interfaces, key);
        } else if (!findings.isResponse && section == kAuthoritySection) {
            findings.peerHostRecords.push_back(std::move(key));
        }
    } else if (sameMdnsName(name, s.instanceFull) && findings.isResponse && section != kAuthoritySection &&
               (type == kMdnsTypeSrv || type == kMdnsTypeTxt)) {
        findings.instanceSeen = true;
        // A TXT record shows that the instance name is in use, but only SRV data is compared for a
        // conflict.
        if (type != kMdnsTypeSrv || findings.instanceConflict) return;
        std::uint16_t port = 0;
        std::string target;
        // SRV data is priority, weight and port, 2 bytes each, then the target at offset 6.
        // Shorter data leaves the target empty, which does not match our host name and so counts
        // as a conflict.
        if (dataLength >= 8 && dataInside) {
            port = readBig16(message + dataOffset + 4);
            target = decodeMdnsName(message, length, dataOffset + 6);
        }
        findings.instanceConflict =
            port != static_cast<std::uint16_t>(s.port) || !sameMdnsName(target, s.hostFull);
    }
}

// Gathers the kinds asked for into one bit set, so several questions share one reply. The source
// port then decides the form: multicast with a limit per kind, or a direct reply with a shared
// token budget.
void MdnsResponder::answerQuery(const std::vector<MdnsQuestion>& questions, std::uint16_t id, bool fromProbe,
                                int family, std::uint32_t ifindex, const sockaddr* source,
                                socklen_t sourceLength, bool onLinkByAddress) {
    State& s = *state_;
    unsigned answerSet = 0;
    unsigned additionalSet = 0;
    std::vector<MdnsQuestion> asked;  // the questions that added a kind
    for (const MdnsQuestion& q : questions) {
        unsigned add = 0;
        if (sameMdnsName(q.name, s.hostFull)) {
            if (q.type == kMdnsTypeAny) add = HostA | HostAaaa;
            if (q.type == kMdnsTypeA) add = HostA;
            if (q.type == kMdnsTypeAaaa) add = HostAaaa;
            additionalSet |= HostA | HostAaaa;
        } else if (sameMdnsName(q.name, s.typeFull)) {
            if (isPtrQuestion(q.type)) {
                add = TypePtr;
                // A browser that asks for the service type will next need the instance's SRV, TXT
                // and addresses, so they ride along and save it further queries.
                additionalSet |= HostA | HostAaaa | InstanceSrv | InstanceTxt;
            }
        } else if (sameMdnsName(q.name, s.servicesName)) {
            if (isPtrQuestion(q.type)) add = ServicesPtr;
        } else if (sameMdnsName(q.name, s.instanceFull)) {
            if (q.type == kMdnsTypeAny) add = InstanceSrv | InstanceTxt;
            if (q.type == kMdnsTypeSrv) add = InstanceSrv;
            if (q.type == kMdnsTypeTxt) add = InstanceTxt;
            additionalSet |= HostA | HostAaaa | InstanceTxt;
        }
        // A question is kept only if it brings in a kind not yet covered, so a repeated one is not
        // echoed in a legacy reply.
        if ((add & ~answerSet) != 0) asked.push_back(q);
        answerSet |= add;
    }
    if (answerSet == 0) return;

    const Source from = sourceOf(source, sourceLength);
    const TimePoint t = now();
    if (from.port == kMdnsPort) {
        const auto interval =
            fromProbe ? Clock::duration(kProbeAnswerInterval) : Clock::duration(kAnswerInterval);
        auto& last = s.lastMulticast[{ifindex, family}];
        for (int k = 0; k < kMdnsKindCount; ++k) {
            // A kind sent less than the interval ago on this interface and family is left out. If
            // A went out 400 ms ago, an ordinary query gets no A record, but a probe does, because
            // its limit is 250 ms: a prober must hear of the conflict before it claims the name.
            if ((answerSet & kKinds[k]) && t - last[k] < interval) answerSet &= ~kKinds[k];
        }
        if (answerSet == 0) return;
        std::vector<MdnsRecord> answers = buildRecords(answerSet, ifindex, false);
        // This happens when AAAA is asked for on an interface with only IPv4. Returning before the
        // times are stored keeps an unsent kind from being held back later.
        if (answers.empty()) return;
        for (int k = 0; k < kMdnsKindCount; ++k) {
            if (answerSet & kKinds[k]) last[k] = t;
        }
        // Masking out answerSet keeps a record from appearing both as an answer and as an
        // additional.
        const std::size_t n = buildMessage(0, kMdnsFlagsResponse, {}, std::move(answers), {},
                                           buildRecords(additionalSet & ~answerSet, ifindex, false), false);
        if (n != 0 && s.sink->isOpen(family)) s.sink->sendToGroup(family, ifindex, s.sendBuffer.data(), n);
        return;
    }

    // A legacy unicast query: only from an address on this link.
    std::vector<MdnsRecord> answers = buildRecords(answerSet, ifindex, false);
    if (answers.empty() || !onLinkByAddress) return;
    const double elapsedS = std::chrono::duration<double>(t - s.unicastRefill).count();
    const double tokens = std::min(kUnicastBucket, s.unicastTokens + elapsedS * kUnicastRefillPerS);
    // The time moves on even when the reply is refused, so the same span is not credited twice.
    // With 0.4 tokens left, a query 10 ms later finds 0.6 and is refused; another 30 ms after that
    // finds 1.2, is answered and leaves 0.2.
    s.unicastRefill = t;
    if (tokens < 1.0) {
        s.unicastTokens = tokens;
        return;
    }
    s.unicastTokens = tokens - 1.0;
    // A plain DNS resolver matches a reply by its id and question, so both are echoed here, unlike
    // in the multicast reply.
    const std::size_t n = buildMessage(id, kMdnsFlagsResponse, std::move(asked), std::move(answers), {},
                                       buildRecords(additionalSet & ~answerSet, ifindex, false), true);
    if (n != 0 && s.sink->isOpen(family))
        s.sink->sendTo(family, source, sourceLength, s.sendBuffer.data(), n);
}

}  // namespace sarv
