// The built-in responder's UDP sockets on port 5353: opening them, joining
// the groups 224.0.0.251 and ff02::fb, sending and receiving.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "server/mdns/MdnsResponder.h"

namespace sarv {

inline constexpr std::uint16_t kMdnsPort = 5353;

// A UDP socket of the family bound to the wildcard address on port 5353,
// with arrival interface and TTL reported and multicast TTL 255; -1 when it
// cannot be made or bound.
int openMdnsSocket(int family);

// Sends through the two sockets it is given (each -1 when not open). The
// sockets stay the owner's.
class MdnsSocketSink : public MdnsSendSink {
public:
    MdnsSocketSink(const int& socket4, const int& socket6) : socket4_(socket4), socket6_(socket6) {}

    bool isOpen(int family) const override;
    bool joinGroup(int family, std::uint32_t ifindex) override;
    void leaveGroup(int family, std::uint32_t ifindex) override;
    void sendToGroup(int family, std::uint32_t ifindex, const std::uint8_t* message,
                     std::size_t length) override;
    void sendTo(int family, const sockaddr* to, socklen_t toLength, const std::uint8_t* message,
                std::size_t length) override;

private:
    int socketOf(int family) const;

    const int& socket4_;
    const int& socket6_;
};

// One message received without waiting.
struct MdnsReceived {
    std::size_t length = 0;     // 0: nothing usable arrived
    std::uint32_t ifindex = 0;  // 0 when the kernel did not say
    int ttl = -1;               // TTL or hop limit, -1 when the kernel did not say
    sockaddr_storage source{};
    socklen_t sourceLength = 0;
};

// Receives one message into buffer (capacity bytes). Messages shorter than
// a header, cut short or failed give length 0.
MdnsReceived receiveMdnsMessage(int fd, std::uint8_t* buffer, std::size_t capacity);

}  // namespace sarv
