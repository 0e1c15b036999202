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

// A batch's storage follows its use a second at a time: a burst's room goes
// once the batches are small again, while batches of the same size, or a
// room within what is always kept, stay where they are (a stream whose
// storage was freed every second would fault its pages in again each time).
TEST(FrameBatch, FreesTheRoomOfABurstOnlyOnceTheBatchesAreSmall) {
    constexpr size_t kKeep = 256 * 1024;
    const struct {
        const char* name;
        size_t burst;      // bytes in the first span's largest batch
        size_t then;       // bytes in each later batch
        bool freed;        // the storage was freed at the end of the second span
    } cases[] = {
        {"a burst, then small batches", 1'000'000, 100'000, true},
        {"a burst, then batches over half its size", 1'000'000, 600'000, false},
        {"small batches throughout", 100'000, 100'000, false},
        {"a burst within the kept room", 200'000, 1'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBatch batch;
        const auto fill = [&batch](size_t bytes) {
            batch.clear();
            unsigned char* at = batch.appendBinary(bytes);
            at[0] = 1;
            at[bytes - 1] = 2;
        };
        fill(c.burst);
        batch.trimToRecentUse(kKeep);  // the burst's span: nothing freed
        const size_t room = batch.capacity();
        EXPECT_GT(room, c.burst);
        for (int k = 0; k < 3; ++k) fill(c.then);
        batch.trimToRecentUse(kKeep);
        EXPECT_EQ(batch.capacity() == 0, c.freed);
        if (!c.freed) {
            EXPECT_EQ(batch.capacity(), room);
        }
        // Either way the next batch is whole.
        fill(c.then);
        EXPECT_EQ(batch.data()[batch.size() - 1], 2);
        EXPECT_GT(batch.size(), c.then);
    }
}

}  // namespace
}  // namespace sarv
