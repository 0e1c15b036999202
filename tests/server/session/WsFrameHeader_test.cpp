// The header written in front of a hand-built binary frame, read back as the
// WebSocket standard reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/session/WsFrameHeader.h"

namespace sarv {
namespace {

TEST(BinaryFrameHeader, EndsRightBeforeThePayloadAtEveryLength) {
    const struct {
        size_t length;
        size_t start;
        std::vector<unsigned char> header;
    } cases[] = {
        {0, 8, {0x82, 0}},
        {125, 8, {0x82, 125}},
        {126, 6, {0x82, 126, 0, 126}},
        {65535, 6, {0x82, 126, 0xFF, 0xFF}},
        {65536, 0, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
        {262156, 0, {0x82, 127, 0, 0, 0, 0, 0, 0x04, 0x00, 0x0C}},
    };
    for (const auto& c : cases) {
        unsigned char buffer[kFrameHeaderRoom] = {};
        const size_t start = writeBinaryFrameHeader(buffer, c.length);
        EXPECT_EQ(start, c.start) << c.length;
        EXPECT_EQ(std::vector<unsigned char>(buffer + start, buffer + kFrameHeaderRoom), c.header)
            << c.length;
        // Read back: final bit, opcode 2, no mask, the length.
        const unsigned char* h = buffer + start;
        EXPECT_EQ(h[0] & 0x80, 0x80);
        EXPECT_EQ(h[0] & 0x0F, 2);
        EXPECT_EQ(h[1] & 0x80, 0);
        uint64_t length = h[1] & 0x7F;
        if (length == 126) length = (h[2] << 8) | h[3];
        if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | h[2 + i];
        }
        EXPECT_EQ(length, c.length);
    }
}

}  // namespace
}  // namespace sarv
