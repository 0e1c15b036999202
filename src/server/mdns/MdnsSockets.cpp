/*
 * Opens one UDP socket per address family on the shared mDNS port, then joins groups, sends and
 * receives through it. The owner opens the sockets and lends them to the sink, which looks each
 * one up by family at every call. Outgoing group messages pick their interface through a socket
 * option set just before the send. Incoming messages are read without waiting, and the kernel's
 * control data tells the arrival interface and TTL.
 */
#include "server/mdns/MdnsSockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace sarv {
namespace {

// Routers lower the TTL, so a message arriving with 255 cannot have crossed one.
constexpr int kMdnsTtl = 255;
// Room for the arrival interface and the TTL together. On 64-bit Linux the IPv6 pair takes 40 + 24
// = 64 bytes; control data that does not fit is cut off by the kernel.
constexpr std::size_t kControlBytes = 256;

struct SocketOption {
    int level;
    int name;
    int value;
};

// Several sockets share the port (other mDNS programs); every message says
// where it arrived and with which TTL or hop limit; what goes out carries
// 255 and comes back to this host's other sockets too.
constexpr SocketOption kCommonOptions[] = {{SOL_SOCKET, SO_REUSEADDR, 1}, {SOL_SOCKET, SO_REUSEPORT, 1}};
// Multicast and unicast TTL are separate settings, and multicast starts at 1, so both are set.
constexpr SocketOption kOptions4[] = {
    {IPPROTO_IP, IP_PKTINFO, 1},
    {IPPROTO_IP, IP_RECVTTL, 1},
    {IPPROTO_IP, IP_MULTICAST_TTL, kMdnsTtl},
    {IPPROTO_IP, IP_TTL, kMdnsTtl},
    {IPPROTO_IP, IP_MULTICAST_LOOP, 1},
};
// With V6ONLY the IPv6 wildcard bind leaves IPv4 traffic on the same port to the IPv4 socket.
constexpr SocketOption kOptions6[] = {
    {IPPROTO_IPV6, IPV6_V6ONLY, 1},
    {IPPROTO_IPV6, IPV6_RECVPKTINFO, 1},
    {IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1},
    {IPPROTO_IPV6, IPV6_MULTICAST_HOPS, kMdnsTtl},
    {IPPROTO_IPV6, IPV6_UNICAST_HOPS, kMdnsTtl},
    {IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1},
};

template <std::size_t N>
void setOptions(int fd, const SocketOption (&options)[N]) {
    // Failures are ignored: a socket without one of these options still works,
    // only less well (no arrival interface: its messages are dropped).
    for (const SocketOption& o : options) (void)::setsockopt(fd, o.level, o.name, &o.value, sizeof o.value);
}

// s_addr is in network byte order: 0xE0 is 224 and 0xFB is 251, with two zero bytes between.
in_addr group4() {
    in_addr a{};
    a.s_addr = htonl(0xE00000FB);  // 224.0.0.251
    return a;
}

in6_addr group6() {
    in6_addr a{};
    a.s6_addr[0] = 0xff;
    a.s6_addr[1] = 0x02;
    a.s6_addr[15] = 0xfb;  // ff02::fb
    return a;
}

// The interface is named by index and the address field stays zero; index 0 would leave the choice
// to the kernel.
ip_mreqn membership4(std::uint32_t ifindex) {
    ip_mreqn m{};
    m.imr_multiaddr = group4();
    m.imr_ifindex = static_cast<int>(ifindex);
    return m;
}

ipv6_mreq membership6(std::uint32_t ifindex) {
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = group6();
    m.ipv6mr_interface = ifindex;
    return m;
}

}  // namespace

// Any family other than AF_INET is set up as IPv6.
int openMdnsSocket(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The reuse options and V6ONLY must be set before bind, which is where they take effect.
    setOptions(fd, kCommonOptions);
    sockaddr_storage any{};
    socklen_t anyLength = 0;
    if (family == AF_INET) {
        setOptions(fd, kOptions4);
        auto* in = reinterpret_cast<sockaddr_in*>(&any);
        in->sin_family = AF_INET;
        in->sin_port = htons(kMdnsPort);
        anyLength = sizeof(sockaddr_in);
    } else {
        setOptions(fd, kOptions6);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&any);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(kMdnsPort);
        anyLength = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), anyLength) != 0) {
        // close may overwrite errno, and the caller should see why bind failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The members are references, so a socket the owner opens or closes later is seen at the next
// call.
int MdnsSocketSink::socketOf(int family) const {
    if (family == AF_INET) return socket4_;
    if (family == AF_INET6) return socket6_;
    return -1;
}

bool MdnsSocketSink::isOpen(int family) const {
    return socketOf(family) >= 0;
}

bool MdnsSocketSink::joinGroup(int family, std::uint32_t ifindex) {
    int rc = -1;
    if (family == AF_INET) {
        const ip_mreqn m = membership4(ifindex);
        rc = ::setsockopt(socket4_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    } else {
        const ipv6_mreq m = membership6(ifindex);
        rc = ::setsockopt(socket6_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
    }
    // EADDRINUSE means the socket is already a member on this interface, so a repeated join counts
    // as success. A socket of -1 fails with EBADF and gives false.
    return rc == 0 || errno == EADDRINUSE;
}

void MdnsSocketSink::leaveGroup(int family, std::uint32_t ifindex) {
    if (family == AF_INET) {
        // The kernel finds the membership by group and interface, so both must match the join.
        const ip_mreqn m = membership4(ifindex);
        (void)::setsockopt(socket4_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    } else {
        const ipv6_mreq m = membership6(ifindex);
        (void)::setsockopt(socket6_, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m, sizeof m);
    }
}

void MdnsSocketSink::sendToGroup(int family, std::uint32_t ifindex, const std::uint8_t* message,
                                 std::size_t length) {
    const int fd = socketOf(family);
    // A zero-length send would still put an empty datagram on the network.
    if (fd < 0 || length == 0) return;
    if (family == AF_INET) {
        // One socket serves all interfaces of its family, so the outgoing one is chosen anew for
        // each send. The choice stays on the socket until the next call: two threads sending at
        // once could swap interfaces.
        ip_mreqn m{};
        m.imr_ifindex = static_cast<int>(ifindex);
        (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    } else {
        const unsigned index = ifindex;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    }
    // The destination follows the socket's own family.
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return;
    if (own.ss_family == AF_INET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kMdnsPort);
        to.sin_addr = group4();
        (void)::sendto(fd, message, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(kMdnsPort);
        to.sin6_addr = group6();
        (void)::sendto(fd, message, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

void MdnsSocketSink::sendTo(int family, const sockaddr* to, socklen_t toLength, const std::uint8_t* message,
                            std::size_t length) {
    // The family only selects the socket; the address in to must be of the same family.
    const int fd = socketOf(family);
    if (fd < 0 || length == 0) return;
    (void)::sendto(fd, message, length, 0, to, toLength);
}

MdnsReceived receiveMdnsMessage(int fd, std::uint8_t* buffer, std::size_t capacity) {
    MdnsReceived got;
    iovec io{buffer, capacity};
    // The CMSG macros read headers in place, hence the alignment.
    alignas(cmsghdr) unsigned char control[kControlBytes];
    msghdr msg{};
    msg.msg_name = &got.source;
    msg.msg_namelen = sizeof got.source;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    // The cast keeps the comparison signed, so the -1 of a failed or empty receive counts as too
    // short instead of turning into a huge number. The source may already be filled in on this
    // return, but length stays 0.
    if (n < static_cast<ssize_t>(kMdnsHeaderBytes) || (msg.msg_flags & MSG_TRUNC) != 0) return got;
    // Linux delivers the values asked for with IP_RECVTTL and IPV6_RECVHOPLIMIT under the types
    // IP_TTL and IPV6_HOPLIMIT. Whatever is absent leaves its default in place.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        const unsigned char* data = CMSG_DATA(c);
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            // Copied out because the data after a control header need not be aligned for the
            // struct.
            std::memcpy(&info, data, sizeof info);
            got.ifindex = static_cast<std::uint32_t>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo info;
            std::memcpy(&info, data, sizeof info);
            got.ifindex = info.ipi6_ifindex;
        } else if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) &&
                   c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&got.ttl, data, sizeof got.ttl);
        }
    }
    got.sourceLength = msg.msg_namelen;
    got.length = static_cast<std::size_t>(n);
    return got;
}

}  // namespace sarv
