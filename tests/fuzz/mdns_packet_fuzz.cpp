// The built-in mDNS responder takes every datagram that reaches UDP port
// 5353: handlePacket on a fixed interface table, in probing and announced
// states, from on-link and off-link sources, then the timer steps that a
// conflict starts; and the name reader at any offset.
//
// Input: byte 0 chooses the case (bits 0-1 the source, bit 2 announced,
// bit 3 the interface), byte 1 the TTL and the offset for the name reader;
// the rest is the datagram.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/mdns/MdnsMessage.h"
#include "server/mdns/MdnsResponder.h"

namespace {

using namespace sarv;
using namespace std::chrono_literals;

// Stands in for the network: isOpen and joinGroup succeed for each interface, and both send paths
// lead to the same check, so whatever the responder emits is validated and then dropped.
class CheckingSink : public MdnsSendSink {
public:
    bool isOpen(int) const override { return true; }
    bool joinGroup(int, std::uint32_t) override { return true; }
    void leaveGroup(int, std::uint32_t) override {}
    void sendToGroup(int, std::uint32_t, const std::uint8_t* m, std::size_t n) override { check(m, n); }
    void sendTo(int, const sockaddr*, socklen_t, const std::uint8_t* m, std::size_t n) override {
        check(m, n);
    }

private:
    static void check(const std::uint8_t* m, std::size_t n) {
        // Bytes 4 to 7 of a DNS header are the question and answer counts. When both are zero the
        // header may be all there is, so a name is demanded at offset kMdnsHeaderBytes only if one
        // of them is set.
        if (n < kMdnsHeaderBytes || n > kMdnsMaxMessage) std::abort();
        // Every name the responder writes must read back.
        if (readMdnsName(m, n, kMdnsHeaderBytes).valid == false && (m[4] | m[5] | m[6] | m[7]) != 0)
            std::abort();
    }
};

// A colon in the text selects IPv6, otherwise IPv4; inet_pton then stores the address in network
// byte order.
LocalAddress entry(std::uint32_t index, const char* text) {
    LocalAddress a;
    a.ifname = "eth" + std::to_string(index);
    a.ifindex = index;
    a.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    inet_pton(a.family, text, a.address);
    a.text = text;
    return a;
}

// The prefix is given in whole bytes: 3 makes a /24, 8 a /64.
MdnsSubnet subnet(const char* text, int prefixBytes) {
    MdnsSubnet s;
    s.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    inet_pton(s.family, text, s.address);
    std::memset(s.mask, 0xFF, static_cast<std::size_t>(prefixBytes));
    return s;
}

// Two interfaces that differ on purpose: 2 has IPv4 and IPv6, 3 has IPv4 alone, so an IPv6 source
// can also arrive where no IPv6 subnet is listed.
MdnsInterfaces table() {
    MdnsInterfaces map;
    map[2].hasIPv4 = true;
    map[2].addresses = {entry(2, "192.0.2.10"), entry(2, "2001:db8::10")};
    map[2].subnets = {subnet("192.0.2.0", 3), subnet("2001:db8::", 8)};
    map[3].hasIPv4 = true;
    map[3].addresses = {entry(3, "198.51.100.10")};
    map[3].subnets = {subnet("198.51.100.0", 3)};
    return map;
}

sockaddr_storage sourceFor(int choice, socklen_t* length) {
    static const struct {
        const char* address;
        std::uint16_t port;
    } sources[4] = {{"192.0.2.99", 5353}, {"192.0.2.99", 40000}, {"2001:db9::1", 5353}, {"fe80::1", 40000}};
    sockaddr_storage s{};
    const auto& pick = sources[choice];
    if (std::strchr(pick.address, ':') == nullptr) {
        auto* in = reinterpret_cast<sockaddr_in*>(&s);
        in->sin_family = AF_INET;
        in->sin_port = htons(pick.port);
        inet_pton(AF_INET, pick.address, &in->sin_addr);
        *length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(pick.port);
        inet_pton(AF_INET6, pick.address, &in6->sin6_addr);
        *length = sizeof(sockaddr_in6);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t extra = data[1];
    const std::uint8_t* packet = data + 2;
    const std::size_t length = size - 2;

    (void)decodeMdnsName(packet, length, extra);

    static CheckingSink sink;
    // Simulated time, read by the responder through a reference, with a fixed draw of 125 ms
    // below, so that an input always replays the same way.
    MdnsResponder::TimePoint clock = MdnsResponder::TimePoint{} + 1000s;
    MdnsSeams seams;
    seams.now = [&clock] { return clock; };
    seams.drawMs = [] { return 125; };
    seams.readInterfaces = [] { return table(); };
    seams.log = [](const std::string&) {};
    seams.sink = &sink;
    MdnsResponder responder("vantrel", "_https._tcp", "Vantrel (fuzz)", 8073, seams);
    responder.begin();
    const auto run = [&](std::chrono::milliseconds d) {
        const auto until = clock + d;
        while (responder.nextWake() <= until) {
            // A wake time already past must not turn the clock back, hence the max.
            clock = std::max(clock, responder.nextWake());
            responder.runDue();
        }
        clock = until;
    };
    // mDNS probes are 250 ms apart, so 300 ms leaves the responder still probing, while 3 s lets
    // it finish and announce.
    run((mode & 4) ? 3s : 300ms);

    socklen_t sourceLength = 0;
    const sockaddr_storage source = sourceFor(mode & 3, &sourceLength);
    const int family = source.ss_family;
    const std::uint32_t ifindex = (mode & 8) ? 3 : 2;
    // A top bit set gives 255, the TTL mDNS senders use; otherwise the byte itself serves, so 0x40
    // gives 64.
    const int ttl = (extra & 0x80) ? 255 : extra;
    // The buffer the loop receives into holds exactly the datagram.
    std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(length ? length : 1));
    std::memcpy(copy, packet, length);
    responder.handlePacket(copy, length, family, ifindex, ttl, reinterpret_cast<const sockaddr*>(&source),
                           sourceLength);
    // The repeat meets whatever state the first delivery left, with no time passed between.
    responder.handlePacket(copy, length, family, ifindex, ttl, reinterpret_cast<const sockaddr*>(&source),
                           sourceLength);
    // Freed before the timers run, so a sanitizer catches later work that still points into the
    // datagram.
    std::free(copy);
    run(3s);
    responder.sendGoodbye();
    return 0;
}
