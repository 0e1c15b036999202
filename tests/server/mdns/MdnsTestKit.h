// Test side of the built-in responder: a reader of DNS messages and a writer
// of packets that share no code with the responder's own, a recording send
// sink, and a rig that drives the responder on an injected clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "server/mdns/MdnsResponder.h"

namespace sarv::mdns_test {

using Bytes = std::vector<std::uint8_t>;
using TimePoint = MdnsResponder::TimePoint;
using namespace std::chrono_literals;

// ---- Reading messages ---------------------------------------------------

struct ParsedQuestion {
    // Names read back with a dot after each label, so a host appears as "vantrel.local." and the
    // root as ".".
    std::string name;
    std::uint16_t type = 0;
    // The whole 16-bit field: in mDNS the top bit asks for a unicast reply, so such a question in
    // class 1 reads 0x8001.
    std::uint16_t qclass = 0;
};

// Only the fields that fit the record's type are filled. A type that Reader::data() has no case
// for still yields an entry with its name, type, class and ttl.
struct ParsedRecord {
    int section = 0;  // 1 answer, 2 authority, 3 additional
    std::string name;
    std::uint16_t type = 0;
    // Holds the cache-flush bit too: a unique record in class 1 reads 0x8001, a shared one 1.
    std::uint16_t rrclass = 0;
    std::uint32_t ttl = 0;
    std::string address;  // A and AAAA, as text
    std::string target;   // PTR and SRV
    std::uint16_t port = 0;
    std::string txt;  // TXT: the strings joined by "|"
};

struct ParsedMessage {
    // True only when all four counts were met and the last entry ended exactly at the end of the
    // bytes. Check it first: after a failure the vectors still hold whatever was read before it.
    bool ok = false;
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<ParsedQuestion> questions;
    std::vector<ParsedRecord> records;

    // Returns copies, so the result stays valid after a temporary message is gone.
    std::vector<ParsedRecord> section(int s) const {
        std::vector<ParsedRecord> out;
        for (const ParsedRecord& r : records) {
            if (r.section == s) out.push_back(r);
        }
        return out;
    }
};

class Reader {
public:
    explicit Reader(const Bytes& m) : m_(m) {}

    ParsedMessage parse() {
        ParsedMessage out;
        if (m_.size() < 12) return out;
        out.id = u16(0);
        out.flags = u16(2);
        // Indexed by section number: counts[0] is the questions, and 1 to 3 match
        // ParsedRecord::section.
        const int counts[4] = {u16(4), u16(6), u16(8), u16(10)};
        std::size_t at = 12;
        for (int i = 0; i < counts[0]; ++i) {
            ParsedQuestion q;
            // The order of the tests matters: name() moves at past the name, and only then can the
            // 4 bytes of type and class be checked against the end.
            if (!name(at, q.name) || at + 4 > m_.size()) return out;
            q.type = u16(at);
            q.qclass = u16(at + 2);
            at += 4;
            out.questions.push_back(q);
        }
        for (int s = 1; s <= 3; ++s) {
            for (int i = 0; i < counts[s]; ++i) {
                ParsedRecord r;
                r.section = s;
                // Ten fixed bytes follow the name: type 2, class 2, ttl 4 and data length 2.
                if (!name(at, r.name) || at + 10 > m_.size()) return out;
                r.type = u16(at);
                r.rrclass = u16(at + 2);
                // The cast comes before the shift because a 16-bit value promotes to a signed int,
                // which a high half of 0x8000 or more would overflow. Halves 0x0000 and 0x0078
                // give 120.
                r.ttl = static_cast<std::uint32_t>(u16(at + 4)) << 16 | u16(at + 6);
                const std::size_t length = u16(at + 8);
                at += 10;
                // data() reads without checking against the message end, so the length must be
                // proved to fit first. It gets an offset into the whole message because
                // compression pointers count from there.
                if (at + length > m_.size() || !data(r, at, length)) return out;
                at += length;
                out.records.push_back(r);
            }
        }
        // Trailing bytes after the last counted record also make the message not ok.
        out.ok = at == m_.size();
        return out;
    }

private:
    // Has no bounds check: the caller must know that at + 1 lies inside the message. Bytes 0x14
    // 0xE9 give 5353.
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(m_[at] << 8 | m_[at + 1]); }

    // Appends the labels to out, which must start empty, and on success leaves at just behind the
    // name as stored in place, however far compression pointers led p away.
    bool name(std::size_t& at, std::string& out) const {
        std::size_t p = at;
        bool jumped = false;
        // Ends a chain of pointers that leads back to itself. A name within the DNS limit of 255
        // bytes has at most 127 labels, so one without pointers fits in the 128 steps.
        for (int guard = 0; guard < 128; ++guard) {
            if (p >= m_.size()) return false;
            const std::uint8_t len = m_[p];
            if (len == 0) {
                if (!jumped) at = p + 1;
                if (out.empty()) out = ".";
                return true;
            }
            // Two set top bits mark a pointer, whose other 14 bits are an offset from the message
            // start: 0xC0 0x0C leads to 12, the first byte after the header.
            if (len >= 0xC0) {
                if (p + 1 >= m_.size()) return false;
                // Only the first pointer fixes where reading resumes; later ones lie elsewhere in
                // the message.
                if (!jumped) at = p + 2;
                jumped = true;
                p = static_cast<std::size_t>((len & 0x3F) << 8 | m_[p + 1]);
                continue;
            }
            if (p + 1 + len > m_.size()) return false;
            out.append(reinterpret_cast<const char*>(&m_[p + 1]), len);
            out += '.';
            p += 1 + len;
        }
        return false;
    }

    // Fills the fields for r.type and fails when the data doesn't fill its declared length
    // exactly. The caller has already checked that at + length is inside the message.
    bool data(ParsedRecord& r, std::size_t at, std::size_t length) const {
        char text[INET6_ADDRSTRLEN] = {};
        switch (r.type) {
            case 1:
                if (length != 4) return false;
                inet_ntop(AF_INET, &m_[at], text, sizeof text);
                r.address = text;
                return true;
            case 28:
                if (length != 16) return false;
                inet_ntop(AF_INET6, &m_[at], text, sizeof text);
                r.address = text;
                return true;
            case 12: {
                std::size_t p = at;
                // Reads through a copy of the offset, then requires the name to end where the
                // record ends; a pointer counts as its two bytes.
                return name(p, r.target) && p == at + length;
            }
            case 33: {
                // Priority, weight and port take 2 bytes each and the shortest name takes 1, hence
                // 7; the port sits at offset 4.
                if (length < 7) return false;
                r.port = u16(at + 4);
                std::size_t p = at + 6;
                return name(p, r.target) && p == at + length;
            }
            case 16:
                for (std::size_t p = at; p < at + length;) {
                    // Each string has a length byte before it, so "a=1" and "b=2" become
                    // "a=1|b=2". A lone empty string and empty data both give an empty txt.
                    const std::size_t n = m_[p];
                    if (p + 1 + n > at + length) return false;
                    if (!r.txt.empty()) r.txt += '|';
                    r.txt.append(reinterpret_cast<const char*>(&m_[p + 1]), n);
                    p += 1 + n;
                }
                return true;
            default:
                return true;
        }
    }

    // Borrowed, not copied: the bytes must outlive the Reader.
    const Bytes& m_;
};

inline ParsedMessage parse(const Bytes& m) {
    return Reader(m).parse();
}

// ---- Writing packets ----------------------------------------------------

class Packet {
public:
    Packet(std::uint16_t id, std::uint16_t flags) {
        // The 12-byte header starts with all counts at zero; question() and record() raise them as
        // they append.
        put16(id), put16(flags), put16(0), put16(0), put16(0), put16(0);
    }

    Packet& question(const std::string& name, std::uint16_t type, std::uint16_t qclass = 1) {
        bump(4);
        putName(name);
        put16(type), put16(qclass);
        return *this;
    }
    // section: 1 answer, 2 authority, 3 additional; records must be added
    // in section order.
    Packet& record(int section, const std::string& name, std::uint16_t type, const Bytes& rdata,
                   std::uint16_t rrclass = 0x8001, std::uint32_t ttl = 120) {
        // Turns the section into the offset of its count: 1 gives 6, 2 gives 8, 3 gives 10.
        bump(4 + 2 * section);
        putName(name);
        put16(type), put16(rrclass), put16(ttl >> 16), put16(ttl & 0xFFFF);
        put16(static_cast<std::uint16_t>(rdata.size()));
        b_.insert(b_.end(), rdata.begin(), rdata.end());
        return *this;
    }
    // Leaves the counts alone, so hand-made entries need counts() to be announced, and stray bytes
    // can follow a complete message.
    Packet& raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Overwrites the counts whatever the body holds. A later question() or record() adds to the
    // new values, so call this last to get exact ones.
    Packet& counts(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
        set16(4, qd), set16(6, an), set16(8, ns), set16(10, ar);
        return *this;
    }
    const Bytes& bytes() const { return b_; }

    static Bytes a(const std::string& text) {
        Bytes out(4);
        inet_pton(AF_INET, text.c_str(), out.data());
        return out;
    }
    static Bytes aaaa(const std::string& text) {
        Bytes out(16);
        inet_pton(AF_INET6, text.c_str(), out.data());
        return out;
    }
    // Builds the data in a scratch packet whose header is dropped. Priority and weight are 0, so
    // port 8073 gives 00 00 00 00 1F 89 and then the name.
    static Bytes srv(std::uint16_t port, const std::string& target) {
        Packet p(0, 0);
        p.b_.clear();
        p.put16(0), p.put16(0), p.put16(port);
        p.putName(target);
        return p.b_;
    }
    static Bytes encodedName(const std::string& name) {
        Packet p(0, 0);
        p.b_.clear();
        p.putName(name);
        return p.b_;
    }

private:
    void put16(std::uint32_t v) {
        b_.push_back(static_cast<std::uint8_t>(v >> 8)), b_.push_back(static_cast<std::uint8_t>(v));
    }
    void set16(std::size_t at, std::uint16_t v) {
        b_[at] = static_cast<std::uint8_t>(v >> 8), b_[at + 1] = static_cast<std::uint8_t>(v);
    }
    // Recomputes both bytes so that a carry reaches the high one: 255 becomes 256.
    void bump(std::size_t at) { set16(at, static_cast<std::uint16_t>((b_[at] << 8 | b_[at + 1]) + 1)); }
    // Writes the name without compression. A final dot changes nothing: "a.local" and "a.local."
    // both give 1 a 5 local 0. Since dots separate labels, one label cannot contain a dot.
    void putName(const std::string& name) {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            b_.push_back(static_cast<std::uint8_t>(dot - start));
            b_.insert(b_.end(), name.begin() + static_cast<long>(start),
                      name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        b_.push_back(0);
    }

    Bytes b_;
};

// ---- Sink and rig -------------------------------------------------------

struct Sent {
    bool toGroup = true;
    int family = 0;
    std::uint32_t ifindex = 0;  // group messages
    std::string to;             // unicast: address text
    std::uint16_t toPort = 0;   // unicast
    Bytes message;
    // The rig's clock at the moment of sending, for checks on delays.
    TimePoint at{};
};

class RecordingSink : public MdnsSendSink {
public:
    // Keeps the pointer and reads the clock at each send, so the clock must outlive the sink.
    explicit RecordingSink(const TimePoint* clock) : clock_(clock) {}

    bool open4 = true;
    bool open6 = true;
    bool refuseJoins = false;
    std::vector<std::pair<int, std::uint32_t>> joins;
    std::vector<std::pair<int, std::uint32_t>> leaves;
    std::vector<Sent> sent;

    bool isOpen(int family) const override { return family == AF_INET ? open4 : open6; }
    bool joinGroup(int family, std::uint32_t ifindex) override {
        // A refused join isn't recorded, so joins lists only those that succeeded.
        if (refuseJoins) return false;
        joins.emplace_back(family, ifindex);
        return true;
    }
    void leaveGroup(int family, std::uint32_t ifindex) override { leaves.emplace_back(family, ifindex); }
    void sendToGroup(int family, std::uint32_t ifindex, const std::uint8_t* m, std::size_t n) override {
        // Copies the bytes, so the record doesn't depend on the caller's buffer. open4 and open6
        // are not consulted: a send on a closed family still shows up here.
        sent.push_back({true, family, ifindex, "", 0, Bytes(m, m + n), *clock_});
    }
    void sendTo(int family, const sockaddr* to, socklen_t, const std::uint8_t* m, std::size_t n) override {
        Sent s{false, family, 0, "", 0, Bytes(m, m + n), *clock_};
        char text[INET6_ADDRSTRLEN] = {};
        // The address is decoded by its own sa_family, while Sent::family keeps the argument as
        // passed, so a test can compare the two.
        if (to->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(to);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            s.toPort = ntohs(in->sin_port);
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(to);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            s.toPort = ntohs(in6->sin6_port);
        }
        s.to = text;
        sent.push_back(s);
    }

private:
    const TimePoint* clock_;
};

inline LocalAddress address(const std::string& ifname, std::uint32_t index, const std::string& text) {
    LocalAddress a;
    a.ifname = ifname;
    a.ifindex = index;
    a.family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    inet_pton(a.family, text.c_str(), a.address);
    a.text = text;
    return a;
}

inline MdnsSubnet subnet(const std::string& text, int prefix) {
    MdnsSubnet s;
    s.family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    inet_pton(s.family, text.c_str(), s.address);
    const int bytes = s.family == AF_INET ? 4 : 16;
    for (int i = 0; i < bytes; ++i) {
        // Gives the prefix bits that fall in byte i, held between 0 and 8: a /20 yields 8, 8, 4,
        // 0.
        const int bits = std::min(8, std::max(0, prefix - 8 * i));
        // The low byte of the shifted value has that many leading ones: 4 bits give 0x0FF0, stored
        // as 0xF0; 8 give 0xFF and 0 gives 0.
        s.mask[i] = static_cast<unsigned char>(0xFF00 >> bits);
    }
    return s;
}

// Interface 2: 192.0.2.10/24 and 2001:db8::10/64; interface 3: 198.51.100.10/24 only.
inline MdnsInterfaces twoInterfaces() {
    MdnsInterfaces map;
    MdnsInterface& e2 = map[2];
    e2.hasIPv4 = true;
    e2.addresses = {address("eth0", 2, "192.0.2.10"), address("eth0", 2, "2001:db8::10")};
    e2.subnets = {subnet("192.0.2.10", 24), subnet("2001:db8::10", 64)};
    MdnsInterface& e3 = map[3];
    e3.hasIPv4 = true;
    e3.addresses = {address("wlan0", 3, "198.51.100.10")};
    e3.subnets = {subnet("198.51.100.10", 24)};
    return map;
}

struct Source {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Points into this object, so it is valid only as long as the Source.
    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline Source source(const std::string& text, std::uint16_t port) {
    Source s;
    if (text.find(':') == std::string::npos) {
        auto* in = reinterpret_cast<sockaddr_in*>(&s.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &in->sin_addr);
        s.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
        s.length = sizeof(sockaddr_in6);
    }
    return s;
}

// The responder on a clock that moves only when the test moves it.
struct Rig {
    // Starts far from the zero TimePoint, so a real moment can't be mistaken for an unset one.
    TimePoint clock = TimePoint{} + 100000s;
    std::deque<int> draws;  // taken first; then 0
    // Declared after clock and before responder: members are destroyed in reverse, so the
    // responder goes first, while its sink and clock still exist.
    RecordingSink sink{&clock};
    MdnsInterfaces interfaces = twoInterfaces();
    std::vector<std::string> log;
    std::unique_ptr<MdnsResponder> responder;

    explicit Rig(const std::string& host = "vantrel", const std::string& instance = "Vantrel (box)",
                 const std::string& type = "_https._tcp", int port = 8073) {
        // The seams capture this, so the rig must stay at the address where it was built.
        MdnsSeams seams;
        seams.now = [this] { return clock; };
        seams.drawMs = [this] {
            if (draws.empty()) return 0;
            const int d = draws.front();
            draws.pop_front();
            return d;
        };
        // Read anew at each call: a test changes interfaces and the responder sees it at its next
        // read.
        seams.readInterfaces = [this] { return interfaces; };
        seams.log = [this](const std::string& line) { log.push_back(line); };
        seams.sink = &sink;
        // The responder takes type before instance, the reverse of this constructor's order.
        responder = std::make_unique<MdnsResponder>(host, type, instance, port, seams);
    }

    // Runs every step due up to the given time, each at its own moment.
    void runUntil(TimePoint until) {
        // nextWake() is asked again each turn because a step may schedule another. A step due
        // exactly at until still runs.
        while (responder->nextWake() <= until) {
            // An overdue step runs at the present time; the clock is not set back to it.
            clock = std::max(clock, responder->nextWake());
            responder->runDue();
        }
        clock = until;
    }
    void advance(std::chrono::nanoseconds d) { runUntil(clock + d); }

    // Begins and runs until both announcements are out.
    void announce() {
        responder->begin();
        advance(3s);
        // Drops the start-up traffic only; joins, leaves and log keep their entries.
        sink.sent.clear();
    }

    void receive(const Bytes& m, const std::string& from, std::uint16_t port = 5353,
                 std::uint32_t ifindex = 2, int ttl = 255) {
        const Source s = source(from, port);
        // Handles the packet at the present clock without running due steps, so anything scheduled
        // for later needs advance(). The address is a local, valid only during this call.
        responder->handlePacket(m.data(), m.size(), s.storage.ss_family, ifindex, ttl, s.sa(), s.length);
    }

    // Keeps the order and number of sink.sent, so equal indexes belong together; a message that
    // fails to parse stays in with ok false.
    std::vector<ParsedMessage> sentMessages() const {
        std::vector<ParsedMessage> out;
        for (const Sent& s : sink.sent) out.push_back(parse(s.message));
        return out;
    }
};

}  // namespace sarv::mdns_test
