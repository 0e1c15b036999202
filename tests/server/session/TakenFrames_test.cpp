// A pass's codec packets framed in the room in front of them: the pieces of
// the gathered write and the one buffer a TLS connection gets are the same
// frames, each the tuner's byte and the packet, whichever header length the
// packet's size takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/session/TakenFrames.h"

namespace sarv {
namespace {

// Reads frames back as a page does: final binary frames, unmasked, their
// payloads in order; fails on anything else or on bytes left over.
std::vector<std::string> readFrames(const std::string& bytes) {
    std::vector<std::string> payloads;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes.at(at + i)); };
        EXPECT_EQ(byte(0), 0x82);
        uint64_t length = byte(1);
        size_t header = 2;
        if (length == 126) {
            length = (uint64_t{byte(2)} << 8) | byte(3);
            header = 4;
        } else if (length == 127) {
            length = 0;
            for (size_t i = 0; i < 8; ++i) length = (length << 8) | byte(2 + i);
            header = 10;
        }
        payloads.push_back(bytes.substr(at + header, length));
        at += header + length;
    }
    EXPECT_EQ(at, bytes.size());
    return payloads;
}

TEST(TakenFrames, PiecesAndTheirCopyAreTheTunerByteAndThePacket) {
    // Packet sizes whose frames (the tuner's byte added) take each header
    // length and sit at its edges; then fewer packets in the same slots,
    // over the bytes of the longer ones.
    const std::vector<std::vector<size_t>> passes = {{124, 125, 65534, 65535, 7}, {3, 200'000}};
    TakenFrames taken;
    FrameBatch batch;
    for (const std::vector<size_t>& sizes : passes) {
        taken.clear();
        std::vector<std::string> expected;
        for (size_t n = 0; n < sizes.size(); ++n) {
            iqpush::PacketBuffer& slot = taken.nextSlot();
            slot.resize(kPacketFront + sizes[n]);
            std::string packet;
            for (size_t b = 0; b < sizes[n]; ++b) packet.push_back(static_cast<char>(b * 7 + n));
            std::copy(packet.begin(), packet.end(), slot.begin() + kPacketFront);
            const auto tuner = static_cast<unsigned char>(n % 2);
            taken.frameTaken(tuner);
            expected.push_back(std::string(1, static_cast<char>(tuner)) + packet);
        }
        std::string gathered;
        for (const WritePiece& piece : taken.pieces()) gathered.append(piece.data, piece.length);
        EXPECT_EQ(gathered.size(), taken.bytes());
        EXPECT_EQ(readFrames(gathered), expected);
        taken.copyTo(batch);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(batch.data()), batch.size()), gathered);
    }
}

}  // namespace
}  // namespace sarv
