/*
 * Writes the header right-aligned against the payload at offset 10, so a shorter length encoding
 * starts later.
 */
#include "server/session/WsFrameHeader.h"

#include <cstdint>

namespace sarv {

size_t writeBinaryFrameHeader(unsigned char* buffer, size_t payloadLength) {
    constexpr unsigned char kFinalBinary = 0x82;
    if (payloadLength <= 125) {
        buffer[8] = kFinalBinary;
        buffer[9] = static_cast<unsigned char>(payloadLength);
        return 8;
    }
    // A length of 300 is written as 126, 1, 44.
    if (payloadLength <= 65535) {
        buffer[6] = kFinalBinary;
        buffer[7] = 126;
        buffer[8] = static_cast<unsigned char>(payloadLength >> 8);
        buffer[9] = static_cast<unsigned char>(payloadLength & 0xFF);
        return 6;
    }
    buffer[0] = kFinalBinary;
    buffer[1] = 127;
    const uint64_t length = payloadLength;
    // Most significant byte first: the shift runs from 56 down to 0.
    for (int i = 0; i < 8; ++i) buffer[2 + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
    return 0;
}

}  // namespace sarv
