#include "service/stream/TransferParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zovizid::service::stream {
namespace {

TEST(TransferParams, FollowTheAlternateSetting) {
    const struct {
        uint32_t kind;
        uint8_t bulk;
        uint32_t isoPackets, isoPacketSize, transferSize, timeoutMs;
    } cases[] = {
        {3, 1, 0, 0, 196608, 4000},
        {2, 0, 128, 1024, 131072, 1000},
        {1, 0, 64, 3072, 196608, 1000},
        {0, 0, 64, 3072, 196608, 1000},
        {4, 0, 64, 3072, 196608, 1000},
    };
    for (const auto& c : cases) {
        const TransferParams p = transferParams(c.kind);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.bulk, c.bulk) << c.kind;
        EXPECT_EQ(p.isoPackets, c.isoPackets) << c.kind;
        EXPECT_EQ(p.isoPacketSize, c.isoPacketSize) << c.kind;
        EXPECT_EQ(p.transferSize, c.transferSize) << c.kind;
        EXPECT_EQ(p.timeoutMs, c.timeoutMs) << c.kind;
    }
}

// A bulk transfer holding packets with sample numbers stepping by 504 that
// begin `shift` bytes into the transfer.
std::vector<uint8_t> bulkWithPacketsAt(size_t shift, size_t length) {
    // Payload bytes are noise: they never step evenly by chance.
    std::vector<uint8_t> buf(length);
    uint32_t noise = 12345;
    for (auto& b : buf) b = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    uint32_t sn = 1000;
    for (size_t at = shift; at + 4 <= length; at += 1024, sn += 504) std::memcpy(buf.data() + at, &sn, 4);
    return buf;
}

TEST(BulkAlignment, FindsWholeOrHalfPacketStarts) {
    const struct {
        size_t shift, length, expected;
    } cases[] = {
        {0, 196608, 0},
        {512, 196608, 512},
        {512, 43524, 512},   // just long enough to see packets 40 to 42
        {512, 43523, 0},     // too short to tell
        {256, 196608, 0},    // neither: left as it is
    };
    for (const auto& c : cases) {
        const auto buf = bulkWithPacketsAt(c.shift, c.length);
        EXPECT_EQ(bulkAlignment(buf.data(), buf.size()), c.expected) << c.shift << " " << c.length;
    }
    EXPECT_EQ(bulkAlignment(nullptr, 196608), 0u);
}

}  // namespace
}  // namespace zovizid::service::stream
