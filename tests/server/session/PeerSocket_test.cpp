// Finding a connection's socket from its two ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/session/PeerSocket.h"

namespace sarv {
namespace {

// Opens real loopback connections and checks that the server's accepted socket can be found from
// the client's address and the two port numbers. A Connection holds the listening, client and
// accepted sockets in this one process, and portOf reads back the ports the system gave them, so
// no fixed port is needed.
int portOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (peer)
        getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    else
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

struct Connection {
    int listener = -1, client = -1, accepted = -1;
    Connection(int family, const char* listenOn, const char* connectTo) {
        listener = socket(family, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, listenOn, &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            inet_pton(AF_INET, listenOn, &in.sin_addr);
            length = sizeof in;
        }
        const int off = 0;
        // This must come before bind: with V6ONLY off, an IPv6 listener on :: also takes IPv4
        // clients.
        if (family == AF_INET6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // The port is still zero, so the system picks a free one, which portOf reads back for the
        // client.
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 1);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(portOf(listener, false)));
        inet_pton(AF_INET, connectTo, &target.sin_addr);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can play both ends, because the kernel completes the handshake through the
        // listen queue and connect returns before accept is called.
        connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target);
        accepted = accept(listener, nullptr, nullptr);
    }
    ~Connection() {
        close(accepted);
        close(client);
        close(listener);
    }
};

TEST(PeerSocket, FindsTheServersEndOfTheConnection) {
    Connection ipv4(AF_INET, "127.0.0.1", "127.0.0.1");
    // A failed accept gives -1, the same value as not found, so without this check the comparison
    // below could match on two failures.
    ASSERT_GE(ipv4.accepted, 0);
    const int clientPort = portOf(ipv4.client, false);
    const int serverPort = portOf(ipv4.listener, false);
    // Both ends are open in this process, and only the accepted one has the client's port as its
    // peer.
    EXPECT_EQ(findPeerSocket("127.0.0.1", clientPort, serverPort), ipv4.accepted);
    EXPECT_EQ(findPeerSocket("127.0.0.2", clientPort, serverPort), -1);
    EXPECT_EQ(findPeerSocket("127.0.0.1", clientPort + 1, serverPort), -1);
    EXPECT_EQ(findPeerSocket("localhost", clientPort, serverPort), -1);
    EXPECT_EQ(findPeerSocket("?", clientPort, serverPort), -1);

    // An IPv4 client of a dual-stack socket, as the web server names it.
    Connection dual(AF_INET6, "::", "127.0.0.1");
    ASSERT_GE(dual.accepted, 0);
    EXPECT_EQ(findPeerSocket("::ffff:127.0.0.1", portOf(dual.client, false), portOf(dual.listener, false)),
              dual.accepted);
}

}  // namespace
}  // namespace sarv
