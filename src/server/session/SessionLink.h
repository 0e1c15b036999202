// The session's side of its WebSocket connection. The web server implements
// it over its HTTP library; tests implement it over whatever they watch.
#pragma once

#include <cstddef>
#include <string>

namespace sarv {

// What the upgrade request told about the peer, taken once when the
// WebSocket is ready.
struct PeerInfo {
    bool known = false;  // false: no request information at all
    std::string
        remoteAddress;  // as the library gives it (IPv4 peers of a dual-stack socket as ::ffff:a.b.c.d)
    int remotePort = 0;
    int serverPort = 0;          // the local port the request came in on
    std::string cfConnectingIp;  // the "CF-Connecting-IP" header; empty when missing
};

// One piece of a gathered write.
struct WritePiece {
    const char* data;
    size_t length;
};

// WebSocket opcodes the session writes.
enum class WsOpcode : int { Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

class SessionLink {
public:
    virtual ~SessionLink() = default;

    virtual const PeerInfo& peer() const = 0;
    // One whole message or control frame; the result of the library's
    // WebSocket write (less than 1: failed). Serialised with writeRaw.
    virtual int writeMessage(WsOpcode opcode, const char* data, size_t length) = 0;
    // Bytes that already hold a whole WebSocket frame, written with one
    // write under the connection's lock; the number of bytes written.
    virtual long writeRaw(const char* data, size_t length) = 0;
    // The pieces one after the other, as writeRaw of their concatenation
    // writes it, without putting them together first; kNoGatheredWrite,
    // with nothing written, where the connection cannot (TLS): the caller
    // then puts them together itself.
    static constexpr long kNoGatheredWrite = -3;
    virtual long writeGathered(const WritePiece* pieces, size_t count) {
        (void)pieces;
        (void)count;
        return kNoGatheredWrite;
    }
};

}  // namespace sarv
