// The send thread's codec packets of one pass as WebSocket frames, in the
// storage the codec coded them into: each packet comes with room in front
// (kPacketFront bytes), where its frame's header and the tuner's byte are
// written, and the frames go out as the pieces of one gathered write.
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

    // Starts the next pass; the slots keep their storage, to be swapped
    // with the engine's packets again.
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
        if (used_ > recentPeak_) recentPeak_ = used_;
    }
    // The frames one after the other in batch, for a connection that takes
    // no gathered write.
    void copyTo(FrameBatch& batch) const {
        batch.clear();
        for (const WritePiece& piece : pieces_) {
            batch.appendBytes(reinterpret_cast<const unsigned char*>(piece.data), piece.length);
        }
    }
    // Frees the slots beyond the most one pass took since the last call
    // (those of the pass in hand stay): a slot beyond them holds storage
    // no pass swaps, such as a burst's (a codec behind and catching up).
    // Starts the next span of use.
    void trimToRecentUse() {
        const size_t keep = used_ > recentPeak_ ? used_ : recentPeak_;
        if (slots_.size() > keep) slots_.resize(keep);
        recentPeak_ = used_;
    }

private:
    std::vector<iqpush::PacketBuffer> slots_;
    size_t used_ = 0;
    std::vector<WritePiece> pieces_;
    size_t bytes_ = 0;
    size_t recentPeak_ = 0;
};

}  // namespace sarv
