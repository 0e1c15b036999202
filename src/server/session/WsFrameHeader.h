// The header of a server-to-page binary WebSocket frame written by hand in
// front of its payload, so that header and payload leave in one write.
#pragma once

#include <cstddef>
#include <memory>

namespace sarv {

// Room the send buffer keeps in front of a payload: the longest header (10
// bytes). The payload starts at this offset.
inline constexpr size_t kFrameHeaderRoom = 10;

// Writes the header of a final binary frame (opcode 2, unmasked) of
// payloadLength bytes so that it ends at buffer[kFrameHeaderRoom - 1];
// returns the offset where it begins (8, 6 or 0).
size_t writeBinaryFrameHeader(unsigned char* buffer, size_t payloadLength);

// The send thread's one buffer for hand-built frames, reused for every
// packet and grown to the largest seen. Its bytes are not cleared: pages of
// it that no packet has reached stay out of resident memory.
class FrameBuffer {
public:
    explicit FrameBuffer(size_t size) : data_(new unsigned char[size]), size_(size) {}
    unsigned char* data() { return data_.get(); }
    size_t size() const { return size_; }
    // At least size bytes; what it held is not kept.
    void growTo(size_t size) {
        if (size <= size_) return;
        data_.reset(new unsigned char[size]);
        size_ = size;
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    size_t size_;
};

}  // namespace sarv
