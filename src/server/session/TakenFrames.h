// The send thread's codec packets of one pass as WebSocket frames, in the
// storage the codec coded them into: each packet comes with room in front
// (kPacketFront bytes), where its frame's header and the tuner's byte are
// written, and the frames go out as the pieces of one gathered write; the
// storage then goes back to the engine for its next packets.
#pragma once

#include <cstddef>
#include <vector>

#include "codec/PacketBuffer.h"
#include "server/session/SessionLink.h"
#include "server/session/WsFrameHeader.h"

namespace sarv {

// The room a session's codec keeps in front of each packet: the longest
// frame header and the tuner's byte.
inline constexpr size_t kPacketFront = kFrameHeaderRoom + 1;

class TakenFrames {
public:
    bool empty() const { return pieces_.empty(); }
    size_t bytes() const { return bytes_; }
    const std::vector<WritePiece>& pieces() const { return pieces_; }

    // The storage of the packets taken, to be given back once written.
    iqpush::PacketBuffer* storage() { return slots_.data(); }
    size_t taken() const { return used_; }

    // Starts the next pass.
    void clear() {
        used_ = 0;
        pieces_.clear();
        bytes_ = 0;
    }
    // The slot the next packet is taken into.
    iqpush::PacketBuffer& nextSlot() {
        if (used_ == slots_.size()) slots_.emplace_back();
        return slots_[used_];
    }
    // Frames the packet just taken into nextSlot(), kPacketFront bytes in
    // front of it: the tuner's byte and the frame's header go there.
    void frameTaken(unsigned char tuner) {
        iqpush::PacketBuffer& packet = slots_[used_++];
        packet[kFrameHeaderRoom] = tuner;
        const size_t start = writeBinaryFrameHeader(packet.data(), packet.size() - kFrameHeaderRoom);
        const size_t length = packet.size() - start;
        pieces_.push_back({reinterpret_cast<const char*>(packet.data() + start), length});
        bytes_ += length;
    }
    // The frames one after the other in batch, for a connection that takes
    // no gathered write.
    void copyTo(FrameBatch& batch) const {
        batch.clear();
        for (const WritePiece& piece : pieces_) {
            batch.appendBytes(reinterpret_cast<const unsigned char*>(piece.data), piece.length);
        }
    }
private:
    std::vector<iqpush::PacketBuffer> slots_;
    size_t used_ = 0;
    std::vector<WritePiece> pieces_;
    size_t bytes_ = 0;
};

}  // namespace sarv
