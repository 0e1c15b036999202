// The header of a server-to-page binary WebSocket frame written by hand in
// front of its payload, so that header and payload leave in one write.
#pragma once

#include <cstddef>

namespace sarv {

// Room the send buffer keeps in front of a payload: the longest header (10
// bytes). The payload starts at this offset.
inline constexpr size_t kFrameHeaderRoom = 10;

// Writes the header of a final binary frame (opcode 2, unmasked) of
// payloadLength bytes so that it ends at buffer[kFrameHeaderRoom - 1];
// returns the offset where it begins (8, 6 or 0).
size_t writeBinaryFrameHeader(unsigned char* buffer, size_t payloadLength);

}  // namespace sarv
