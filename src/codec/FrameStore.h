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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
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
    // Hands frames [from, from + n), all appended before, to read where
    // they lie, as interleaved I, Q values in runs that do not wrap:
    // read(values, frames, offset) gets `frames` frames from frame
    // from + offset on, in order. Returns as copyOut does how many frames
    // at the front were gone or lost while read looked at them: what read
    // made of those is not to be used. When the front was gone already,
    // read is not called. A read that the store's growth overtook (the
    // writer doubled it and wrote a lap of the old size meanwhile) is made
    // again in the grown store, where the frames are still held: read then
    // gets offset 0 again and starts over.
    template <typename Read>
    uint64_t readInPlace(uint64_t from, uint64_t n, Read&& read) const;

    // For tests: runs on the reader's thread between a read's last value
    // and its check against the writer's claim, where a writer that laps
    // the reader makes the frames read torn. Set while no reader reads.
    void setAfterRead(std::function<void()> hook) { afterRead_ = std::move(hook); }

private:
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer follows no fences and would report a plain read
    // of a slot being overwritten as a race: under it each slot is an
    // atomic of its own, released by the writer and acquired by the reader
    // (reads go through a small copy made a slot at a time).
    static constexpr bool kSlotAtomics = true;
#else
    static constexpr bool kSlotAtomics = false;
#endif
    static constexpr uint64_t kAtomicChunkFrames = 1024;

    // The first frame a reader laying frames out at `size` may still read.
    uint64_t heldFrom(uint64_t size) const;
    // One read of readInPlace with the frames laid out at `size`: the frames
    // at the front that were gone or torn.
    template <typename Read>
    uint64_t readAt(uint64_t size, uint64_t from, uint64_t n, Read& read) const;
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
    std::function<void()> afterRead_;
};

template <typename Read>
uint64_t FrameStore::readInPlace(uint64_t from, uint64_t n, Read&& read) const {
    for (;;) {
        const uint64_t size = size_.load(std::memory_order_acquire);
        const uint64_t torn = readAt(size, from, n, read);
        // The check at `size` counts frames moved by a growth as torn once
        // the writer has gone a lap of `size` past them, though the grown
        // store still holds them; the size only grows, so this ends.
        if (torn == 0 || size_.load(std::memory_order_acquire) == size) return torn;
    }
}

template <typename Read>
uint64_t FrameStore::readAt(uint64_t size, uint64_t from, uint64_t n, Read& read) const {
    const uint64_t gone = heldFrom(size);
    if (gone > from) return std::min(n, gone - from);
    // In at most two runs that do not wrap, so that each is a plain loop.
    for (uint64_t k = 0; k < n;) {
        const uint64_t at = (from + k) & (size - 1);
        const uint64_t run = std::min(n - k, size - at);
        uint32_t* slot = slots_.get() + at;
        if constexpr (kSlotAtomics) {
            for (uint64_t c = 0; c < run; c += kAtomicChunkFrames) {
                const uint64_t len = std::min(run - c, kAtomicChunkFrames);
                int16_t chunk[2 * kAtomicChunkFrames];
                for (uint64_t r = 0; r < len; ++r) {
                    const uint32_t v = std::atomic_ref<uint32_t>(slot[c + r]).load(std::memory_order_acquire);
                    std::memcpy(chunk + 2 * r, &v, sizeof v);
                }
                read(static_cast<const int16_t*>(chunk), len, k + c);
            }
        } else {
            read(reinterpret_cast<const int16_t*>(slot), run, k);
        }
        k += run;
    }
    if (afterRead_) afterRead_();
    // Whatever the writer claimed before it wrote a slot read above is seen
    // here: the frames from `from` up to the claim's reach are torn.
    if constexpr (!kSlotAtomics) std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t torn = heldFrom(size);
    return torn > from ? std::min(n, torn - from) : 0;
}

}  // namespace iqpush
