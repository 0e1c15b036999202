// Listening URLs, LAN addresses, the LAN page link and the admin links from
// a given interface list, and the forms of the bind address and port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "server/startup/PageLinks.h"
#include "server/startup/ServerAddress.h"

namespace sarv {
namespace {

// Links and addresses are built from interface lists made here, so the results do not depend on
// the machine the tests run on. entry makes one interface address from text, and host collects a
// varied set that listeningUrls and lanAddresses each filter by their own rules. lanPageLink and
// adminLinks are given finished URLs, addresses and names instead, and the last test covers how a
// bind address and port are rewritten. Whole strings are compared, so order and spacing count as
// well.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

InterfaceAddress entry(const char* name, const char* text, unsigned flags = kUp) {
    InterfaceAddress a;
    a.name = name;
    a.flags = flags;
    // A colon occurs only in IPv6 text, so it is enough to choose the family, which inet_pton
    // needs before it can parse.
    a.family = std::string(text).find(':') != std::string::npos ? AF_INET6 : AF_INET;
    EXPECT_EQ(::inet_pton(a.family, text, a.address), 1) << text;
    return a;
}

// A host with loopback, Ethernet, a docker bridge, a veth, a link-local
// address, a VPN, a down interface and IPv6 on Ethernet.
std::vector<InterfaceAddress> host() {
    return {
        entry("lo", "127.0.0.1", kUp | IFF_LOOPBACK),
        entry("eth0", "192.168.1.20"),
        entry("docker0", "172.17.0.1"),
        entry("veth12ab", "10.200.0.1"),
        entry("eth0", "169.254.3.4"),
        entry("tun0", "10.8.0.2", kUp | IFF_POINTOPOINT),
        entry("wlan0", "192.168.5.5", IFF_UP),  // up but not running
        entry("lo", "::1", kUp | IFF_LOOPBACK),
        entry("eth0", "fe80::1"),
        entry("eth0", "2001:db8::20"),
    };
}

TEST(ListeningUrls, FollowTheBindAddress) {
    struct Case {
        const char* bind;
        std::vector<InterfaceAddress> interfaces;
        std::string urls;
    };
    const Case cases[] = {
        {"0.0.0.0", host(),
         "https://127.0.0.1:8073/#t https://192.168.1.20:8073/#t https://172.17.0.1:8073/#t "
         "https://10.200.0.1:8073/#t https://169.254.3.4:8073/#t https://10.8.0.2:8073/#t"},
        {"::", host(),
         "https://127.0.0.1:8073/#t https://192.168.1.20:8073/#t https://172.17.0.1:8073/#t "
         "https://10.200.0.1:8073/#t https://169.254.3.4:8073/#t https://10.8.0.2:8073/#t https://[::1]:8073/#t "
         "https://[2001:db8::20]:8073/#t"},
        {"127.0.0.1", host(), "https://127.0.0.1:8073/#t"},
        {"2001:db8::20", host(), "https://[2001:db8::20]:8073/#t"},
        {"0.0.0.0", {entry("eth0", "192.168.1.20", IFF_UP)}, "https://0.0.0.0:8073/#t"},
        {"0.0.0.0", {}, "https://0.0.0.0:8073/#t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listeningUrls(c.bind, "8073", "https", "#t", c.interfaces), c.urls) << c.bind;
    }
}

TEST(LanAddresses, KeepOnlyRealLanInterfaces) {
    EXPECT_EQ(lanAddresses(host()), std::vector<std::string>{"192.168.1.20"});
    // All of these carry the same flags and private IPv4 addresses, so only the interface name can
    // tell a bridge from real Ethernet.
    const std::vector<InterfaceAddress> more = {entry("br-1a2b", "172.18.0.1"), entry("virbr0", "192.168.122.1"),
                                                entry("lxcbr0", "10.0.3.1"),    entry("cni0", "10.22.0.1"),
                                                entry("podman1", "10.88.0.1"),  entry("enp3s0", "10.0.0.10"),
                                                entry("enp3s0", "10.0.0.9")};
    // The .10 stays ahead of the .9: addresses are not sorted by number.
    EXPECT_EQ(lanAddresses(more), (std::vector<std::string>{"10.0.0.10", "10.0.0.9"}));
}

TEST(PageLinks, LanLinkAndAdminLinks) {
    EXPECT_EQ(lanPageLink("https", "vantrel.local", "08073", "https://127.0.0.1:08073/"), "https://vantrel.local:08073/");
    // Without an mDNS name the link is the listed URL that is not loopback; with loopback alone,
    // as below, there is none.
    EXPECT_EQ(lanPageLink("http", "", "80", "http://127.0.0.1:80/ http://10.0.0.2:80/"), "http://10.0.0.2:80/");
    EXPECT_EQ(lanPageLink("https", "", "8073", "https://127.0.0.1:8073/"), "");

    EXPECT_EQ(adminLinks("https", "", {"10.0.0.2", "10.0.0.3"}, "vantrel.local", "8073"),
              "https://10.0.0.2:8073/admin/ https://10.0.0.3:8073/admin/ https://vantrel.local:8073/admin/");
    // A fixed bind host replaces the address list, since the server answers nowhere else; with
    // neither host, addresses nor name, localhost remains.
    EXPECT_EQ(adminLinks("https", "[::1]", {"10.0.0.2"}, "", "8073"), "https://[::1]:8073/admin/");
    EXPECT_EQ(adminLinks("http", "", {}, "", "80"), "http://localhost:80/admin/");
}

TEST(ServerAddress, FormsOfTheBindAddressAndPort) {
    struct Case {
        const char* bind;
        std::string linkHost, origin, tunnelPeer;
    };
    // A wildcard has no link host and no tunnel peer, but its origin must be an address one can
    // connect to, so it becomes loopback of the same family. Link host and origin keep the
    // spelling given, with brackets around IPv6, while the peer is normalised: FD00::0002 becomes
    // fd00::2, and an IPv4-mapped address becomes plain IPv4.
    const Case cases[] = {
        {"0.0.0.0", "", "127.0.0.1:08073", ""},
        {"", "", "127.0.0.1:08073", ""},
        {"::", "", "[::1]:08073", ""},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:08073", "127.0.0.1"},
        {"::1", "[::1]", "[::1]:08073", "::1"},
        // One peer, however it is written: tunnel pages must not pass for
        // pages of this network.
        {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]:08073", "::1"},
        {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]:08073", "127.0.0.1"},
        {"FD00::0002", "[FD00::0002]", "[FD00::0002]:08073", "fd00::2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        EXPECT_EQ(linkHostOf(c.bind), c.linkHost);
        EXPECT_EQ(originOf(c.bind, "08073"), c.origin);
        EXPECT_EQ(tunnelPeerOf(c.bind), c.tunnelPeer);
    }
    EXPECT_EQ(portNumberText("08073"), "8073");
    EXPECT_EQ(portNumberText("65535"), "65535");
}

}  // namespace
}  // namespace sarv
