/*
 * Reduces differently written forms of an address to one text by parsing it to binary and printing
 * it again.
 */
#include "server/net/AddressText.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace sarv {

namespace {

// Text of nothing but blanks gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ipv4Text(const void* addr) {
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, addr, buf, sizeof buf) == nullptr) return {};
    return buf;
}

}  // namespace

std::string normaliseAddress(const std::string& text) {
    std::string s = trimmed(text);
    // inet_pton reads a C string: a NUL inside would hide what follows it.
    if (s.empty() || s.find('\0') != std::string::npos) return {};
    // Brackets go before the zone, so "[fe80::1%eth0]" becomes "fe80::1%eth0" and then "fe80::1".
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    if (const auto zone = s.find('%'); zone != std::string::npos) s.erase(zone);
    if (s.empty()) return {};

    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return ipv4Text(&v4);

    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return ipv4Text(&v6.s6_addr[12]);
    char buf[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &v6, buf, sizeof buf) == nullptr) return {};
    return buf;
}

}  // namespace sarv
