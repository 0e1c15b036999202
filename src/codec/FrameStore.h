// The latest 16-bit frames of one stream, written once by one thread and
// read by any number of codec workers, each at its own pace: a receiver's
// tuner keeps one for all the pages that stream it, so that a listener's
// codec reads the frames where they were written instead of getting its own
// copy pushed into its input ring.
//
// The writer never waits for a reader. A reader that falls further behind
// than the store holds finds the frames it wanted gone, and one whose frames
// were overwritten while it copied them finds that out afterwards (a
// sequence check on the writer's claim, not a lock): either way it is told
// how many of them it lost and never codes torn values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace iqpush {

class FrameStore {
public:
    // Holds at least this many frames, and four times the longest block.
    static constexpr uint64_t kMinFrames = 65'536;
    // Holds at most this many frames (16 MiB): the codec input ring's bound.
    static constexpr uint64_t kMaxFrames = 4'194'304;

    FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // ---- the writer's thread only
    // Appends count frames (I from i, Q from q); of a block longer than the
    // store holds, only its last frames are kept.
    void append(const int16_t* i, const int16_t* q, uint64_t count);
    // Grows the store to hold at least this many frames (up to kMaxFrames),
    // keeping what it holds.
    void reserve(uint64_t frames);

    // ---- any thread
    // Frames appended since construction: frame f is the f-th appended.
    uint64_t end() const { return end_.load(std::memory_order_acquire); }
    // Frames the store holds at most now, a power of two.
    uint64_t capacity() const { return size_.load(std::memory_order_acquire); }
    // Copies frames [from, from + n), all appended before, to dst as
    // interleaved I, Q values. Returns how many frames at the front of the
    // span the store no longer held, or lost while they were copied: their
    // values in dst are not to be used (0: all n were copied whole). When
    // the front was gone already, nothing is copied.
    uint64_t copyOut(uint64_t from, uint64_t n, int16_t* dst) const;

private:
    // The first frame a reader laying frames out at `size` may still read.
    uint64_t heldFrom(uint64_t size) const;
    // Doubles the store in place (see reserve).
    void grow();

    // kMaxFrames slots of one frame each (I and Q as they lie in memory),
    // first touched when written: a store at 2 MS/s never brings the slots
    // it does not use into the resident set. Frame f lies at f mod size_.
    // A slow reader may read a slot the writer is overwriting: it copies
    // them plainly, ordered against the claim by fences, and drops what the
    // claim says was torn (under the thread sanitizer each slot is an
    // atomic instead; see FrameStore.cpp).
    std::unique_ptr<uint32_t[]> slots_;
    // The slots in use, a power of two; only grows. Released after the
    // frames that move with it are in place.
    std::atomic<uint64_t> size_{kMinFrames};
    // The frames before it were dropped by a growth, which keeps only the
    // frames the smaller store held.
    std::atomic<uint64_t> oldest_{0};
    // The end of the frames being written: stored before their slots are,
    // with a release fence between, so that a reader that read a slot
    // written after it sees the claim (the seqlock's odd count).
    std::atomic<uint64_t> claimed_{0};
    // The end of the frames written; released after their slots.
    std::atomic<uint64_t> end_{0};
};

}  // namespace iqpush
