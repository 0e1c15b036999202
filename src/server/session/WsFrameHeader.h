// The header of a server-to-page binary WebSocket frame written by hand in
// front of its payload, so that header and payload leave in one write.
#pragma once

#include <cstddef>
#include <cstring>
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

// Whole binary frames, one after the other, for one write: the send
// thread's batch of a page's packets. Storage only grows and is not
// cleared, as FrameBuffer's.
class FrameBatch {
public:
    const unsigned char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Drops what it holds, as clear() does, and frees the storage when it is
    // over twice the largest batch since the last call and more than
    // keepBytes: a burst's room is not held for good, while a steady
    // stream's batches keep theirs. Starts the next span of use.
    void trimToRecentUse(size_t keepBytes) {
        if (capacity_ > keepBytes && capacity_ > 2 * recentPeak_) {
            data_.reset();
            capacity_ = 0;
        }
        size_ = 0;
        recentPeak_ = 0;
    }
    // Appends length bytes as they are.
    void appendBytes(const unsigned char* bytes, size_t length) {
        if (length > 0) std::memcpy(extend(length), bytes, length);
    }
    // Appends the header of a final binary frame of payloadLength bytes and
    // room for its payload, which the caller fills: where it begins.
    unsigned char* appendBinary(size_t payloadLength) {
        unsigned char header[kFrameHeaderRoom];
        const size_t start = writeBinaryFrameHeader(header, payloadLength);
        const size_t headerLength = kFrameHeaderRoom - start;
        unsigned char* at = extend(headerLength + payloadLength);
        std::memcpy(at, header + start, headerLength);
        return at + headerLength;
    }

private:
    unsigned char* extend(size_t n) {
        if (size_ + n > capacity_) {
            size_t capacity = capacity_ == 0 ? 65536 : capacity_;
            while (capacity < size_ + n) capacity *= 2;
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
            if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        unsigned char* at = data_.get() + size_;
        size_ += n;
        if (size_ > recentPeak_) recentPeak_ = size_;
        return at;
    }

    std::unique_ptr<unsigned char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t recentPeak_ = 0;  // the largest size since trimToRecentUse
};

}  // namespace sarv
