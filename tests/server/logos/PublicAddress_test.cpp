// The table of addresses the logo client may connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "server/logos/PublicAddress.h"

namespace sarv {
namespace {

// Turns address text into a socket address and asks isPublicAddress about it, so that the table
// below can be written as plain text. IPv4 is tried first and then IPv6, and the family is set by
// whichever parse succeeds. The tests walk the edges of the refused ranges, then cover a family
// that is neither of the two and a null pointer.
bool publicText(const char* text) {
    sockaddr_storage s{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
        s.ss_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr) == 1) {
        s.ss_family = AF_INET6;
    } else {
        // ADD_FAILURE does not stop the function, but a mistyped address fails the test even if
        // the verdict happens to match.
        ADD_FAILURE() << "not an address: " << text;
    }
    return isPublicAddress(reinterpret_cast<const sockaddr*>(&s));
}

TEST(PublicAddress, EachRefusedRangeAtItsEdgesAndThePublicNeighbours) {
    struct Case {
        const char* address;
        bool isPublic;
    } const cases[] = {
        {"0.0.0.0", false},       {"0.255.255.255", false},   {"1.0.0.0", true},
        {"9.255.255.255", true},  {"10.0.0.0", false},        {"10.255.255.255", false},
        {"11.0.0.0", true},       {"100.63.255.255", true},   {"100.64.0.0", false},
        {"100.127.255.255", false}, {"100.128.0.0", true},    {"127.0.0.1", false},
        {"127.255.255.255", false}, {"128.0.0.0", true},      {"169.253.255.255", true},
        {"169.254.0.1", false},   {"169.255.0.0", true},      {"172.15.255.255", true},
        {"172.16.0.0", false},    {"172.31.255.255", false},  {"172.32.0.0", true},
        {"192.0.0.8", false},     {"192.0.1.0", true},        {"192.0.2.1", false},
        {"192.167.255.255", true}, {"192.168.1.10", false},   {"192.169.0.0", true},
        {"198.17.255.255", true}, {"198.18.0.0", false},      {"198.19.255.255", false},
        {"198.20.0.0", true},     {"198.51.100.7", false},    {"203.0.113.9", false},
        {"203.0.114.0", true},    {"223.255.255.255", true},  {"224.0.0.1", false},
        {"240.0.0.1", false},     {"255.255.255.255", false},
        {"::1", false},           {"::", false},              {"fd00::1", false},
        {"fe80::1", false},       {"ff02::1", false},         {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true}, {"64:ff9b::7f00:1", false}, {"64:ff9b::808:808", true},
        {"2002::1", false},       {"2001::1", false},         {"2001:0:ffff::1", false},
        {"2001:db8::1", false},   {"2001:db9::1", true},      {"2001:1::1", true},
        {"2003::1", true},        {"2a00:1450::1", true},     {"3fff:ffff::1", true},
        {"4000::1", false},       {"1fff::1", false},         {"::127.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(publicText(c.address), c.isPublic) << c.address;
}

// A local socket has no IP address to judge, so the family alone has to refuse it. Null is refused
// as well, without being read.
TEST(PublicAddress, OtherFamiliesNever) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    EXPECT_FALSE(isPublicAddress(reinterpret_cast<const sockaddr*>(&un)));
    EXPECT_FALSE(isPublicAddress(nullptr));
}

}  // namespace
}  // namespace sarv
