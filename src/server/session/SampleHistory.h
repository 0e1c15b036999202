// The latest samples of one tuner, kept once for every session that streams
// it: the receiver's stream thread appends each block before it hands the
// block out, and each session hands its codec what it has not yet had once a
// packet's worth has come, so a listener costs one push (and at most one
// wake of its codec's worker) per packet instead of one per block. It holds
// the frames interleaved, as the codec's input ring does: each block is
// interleaved once for all the sessions, and a push is a plain copy.
#pragma once

#include <cstdint>
#include <vector>

namespace sarv {

class SampleHistory {
public:
    // Holds at least this many samples, and four times the longest block.
    static constexpr uint64_t kMinSamples = 65'536;

    // Appends a block. Storage grows, keeping what it holds, only when a
    // block longer than a quarter of it arrives.
    void append(const short* xi, const short* xq, unsigned count);
    // Samples appended since the start; the next block begins here.
    uint64_t end() const { return end_; }
    // Whether [from, end()) is all still held.
    bool holds(uint64_t from) const { return from <= end_ && end_ - from <= size_; }
    // Samples it holds at most: whatever a session keeps back stays below
    // half of it (a packet and a block).
    uint64_t capacity() const { return size_; }

    // Calls push(iq, count) for [from, to) in at most two runs of
    // interleaved frames; the span must be held.
    template <typename Push>
    void forEachRun(uint64_t from, uint64_t to, Push&& push) const {
        while (from < to) {
            const uint64_t at = from & (size_ - 1);
            const uint64_t run = to - from < size_ - at ? to - from : size_ - at;
            push(iq_.data() + 2 * at, static_cast<int>(run));
            from += run;
        }
    }

private:
    void grow(uint64_t size);

    std::vector<short> iq_;  // 2 size_: sample s's I and Q at 2 (s mod size_)
    uint64_t size_ = 0;         // a power of two
    uint64_t end_ = 0;
};

}  // namespace sarv
