/*
 * Turns the system's interface list into plain entries and builds from them the URLs and addresses
 * at which pages can be opened. The functions that filter entries or build links work only on
 * their arguments; the system is asked in interfaceAddresses, which the lanAddresses without
 * arguments calls. Lists of URLs are joined by single spaces, and lanPageLink relies on that to
 * split them again.
 */
#include "server/startup/PageLinks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace sarv {
namespace {

// Interfaces of containers, virtual machines and their bridges: pages on the
// LAN cannot reach the server at their addresses.
constexpr const char* kVirtualPrefixes[] = {"docker", "br-", "veth", "virbr", "lxcbr", "cni", "podman"};

// IFF_UP alone is not enough: an interface can be enabled and still have no link.
bool upAndRunning(const InterfaceAddress& a) { return (a.flags & IFF_UP) != 0 && (a.flags & IFF_RUNNING) != 0; }

std::string textOf(const InterfaceAddress& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(a.family, a.address, text, sizeof text) == nullptr) return {};
    return text;
}

// Tests the ten bits of fe80::/10. The mask 0xc0 keeps the top two bits of the second byte, so
// fe80 to febf match and fec0 does not.
bool isIpv6LinkLocal(const unsigned char* a) { return a[0] == 0xfe && (a[1] & 0xc0) == 0x80; }

// A colon marks an IPv6 address, whose brackets keep its colons apart from the port's: "::1"
// becomes "[::1]".
std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses(bool* ok) {
    std::vector<InterfaceAddress> out;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (ok != nullptr) *ok = false;
        return out;
    }
    for (const struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, so this test must come before
        // sa_family is read.
        if (it->ifa_addr == nullptr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        InterfaceAddress entry;
        entry.name = it->ifa_name;
        entry.flags = it->ifa_flags;
        entry.family = family;
        // The bytes are copied because the list is freed below. They stay in network order, so
        // address[0] is the first octet, as the 169.254 test needs; IPv4 leaves the other twelve
        // bytes zero.
        if (family == AF_INET) {
            std::memcpy(entry.address, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
        } else {
            std::memcpy(entry.address, &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
        }
        out.push_back(entry);
    }
    ::freeifaddrs(list);
    if (ok != nullptr) *ok = true;
    return out;
}

std::string listeningUrls(const std::string& bind, const std::string& port, const std::string& scheme,
                          const std::string& fragment, const std::vector<InterfaceAddress>& interfaces) {
    std::vector<std::string> hosts;
    if (bind == "0.0.0.0" || bind == "::") {
        for (const InterfaceAddress& a : interfaces) {
            if (!upAndRunning(a)) continue;
            if (a.family == AF_INET) {
                hosts.push_back(textOf(a));
            } else if (bind == "::" && !isIpv6LinkLocal(a.address)) {
                hosts.push_back("[" + textOf(a) + "]");
            }
        }
    }
    // Also covers a wildcard bind with no usable interface; the URL then shows the wildcard
    // itself, such as "[::]".
    if (hosts.empty()) hosts.push_back(bracketed(bind));
    std::string urls;
    for (const std::string& host : hosts) {
        if (!urls.empty()) urls += ' ';
        urls += scheme + "://" + host + ":" + port + "/" + fragment;
    }
    return urls;
}

std::vector<std::string> lanAddresses(const std::vector<InterfaceAddress>& interfaces) {
    std::vector<std::string> out;
    for (const InterfaceAddress& a : interfaces) {
        if (a.family != AF_INET || !upAndRunning(a)) continue;
        if ((a.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0) continue;
        // Matched by the start of the name: "docker0" is left out, while "br0" stays because the
        // prefix is "br-" with the hyphen.
        bool virtualInterface = false;
        for (const char* prefix : kVirtualPrefixes) virtualInterface = virtualInterface || startsWith(a.name, prefix);
        if (virtualInterface) continue;
        if (a.address[0] == 169 && a.address[1] == 254) continue;
        out.push_back(textOf(a));
    }
    return out;
}

std::vector<std::string> lanAddresses() {
    bool ok = false;
    const std::vector<InterfaceAddress> interfaces = interfaceAddresses(&ok);
    return ok ? lanAddresses(interfaces) : std::vector<std::string>{};
}

std::string lanPageLink(const std::string& scheme, const std::string& mdnsNameInUse, const std::string& port,
                        const std::string& listeningUrlsWithoutFragment) {
    if (!mdnsNameInUse.empty()) return scheme + "://" + mdnsNameInUse + ":" + port + "/";
    std::size_t start = 0;
    while (start < listeningUrlsWithoutFragment.size()) {
        std::size_t end = listeningUrlsWithoutFragment.find(' ', start);
        // The last URL has no space after it. Ending it at the text's size puts start one past the
        // size, which ends the loop.
        if (end == std::string::npos) end = listeningUrlsWithoutFragment.size();
        const std::string url = listeningUrlsWithoutFragment.substr(start, end - start);
        if (!url.empty() && url.find("://127.0.0.1:") == std::string::npos) return url;
        start = end + 1;
    }
    return {};
}

std::string adminLinks(const std::string& scheme, const std::string& linkHost,
                       const std::vector<std::string>& lanAddressList, const std::string& mdnsNameInUse,
                       const std::string& port) {
    // linkHost goes in as it is, without bracketed(), because Live already keeps it in the form
    // links use.
    std::vector<std::string> hosts = linkHost.empty() ? lanAddressList : std::vector<std::string>{linkHost};
    if (!mdnsNameInUse.empty()) hosts.push_back(mdnsNameInUse);
    if (hosts.empty()) hosts.push_back("localhost");
    std::string links;
    for (const std::string& host : hosts) {
        if (!links.empty()) links += ' ';
        links += scheme + "://" + host + ":" + port + "/admin/";
    }
    return links;
}

}  // namespace sarv
