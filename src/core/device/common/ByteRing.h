// The receive ring between a driver's bulk completions (USB event thread)
// and its stream thread. Bytes enter in whole units only (an I/Q pair, a
// sample frame: the driver's ring rule), so a completion of odd length, or
// one the full ring cuts short, never shifts the units of the rest of the
// run. A restart empties the ring and advances its generation, so that the
// stream thread can tell a block taken before a settings change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zovizid::device::common {

// Where completed bytes go; called on the USB event thread.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Bytes that arrived, in stream order.
    virtual void push(const uint8_t* bytes, size_t n) = 0;
    // Bytes of the stream that arrived but are not kept (a failed transfer's).
    virtual void discard(size_t n) = 0;
};

class ByteRing final : public ByteSink {
public:
    using Clock = std::chrono::steady_clock;

    // capacity is a multiple of unitBytes; allocated zeroed, once.
    ByteRing(size_t capacityBytes, size_t unitBytes);

    // What does not fit is discarded, in whole units; a trailing part unit
    // waits for the next push. Wakes one waiter.
    void push(const uint8_t* bytes, size_t n) override;
    void discard(size_t n) override;

    // Waits until n bytes are there, the deadline passes or stopWaiting()
    // turns true (checked under the ring's lock at every wake-up), then
    // takes them and the generation they belong to. False without a block,
    // and whenever stopWaiting() is true.
    template <typename StopPredicate>
    bool take(uint8_t* dst, size_t n, Clock::time_point deadline, uint32_t* generation, StopPredicate stopWaiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return fill_ >= n || stopWaiting(); });
        if (fill_ < n || stopWaiting()) return false;
        copyOutLocked(dst, n);
        *generation = generation_;
        return true;
    }

    // Waits until pred() (checked under the ring's lock) or the deadline;
    // for a driver's idle wait, woken by notifyAll.
    template <typename Predicate>
    bool waitUntil(Clock::time_point deadline, Predicate pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_until(lock, deadline, pred);
    }

    // Empties the ring, forgets any part unit, advances the generation and
    // wakes every waiter.
    void restart();
    // Wakes every waiter after the caller changed what their predicates read.
    void notifyAll();

    uint32_t generation() const;
    size_t fill() const;
    size_t capacity() const { return ring_.size(); }

private:
    void writeLocked(const uint8_t* bytes, size_t n);
    void copyOutLocked(uint8_t* dst, size_t n);

    const size_t unit_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Guarded by mutex_.
    std::vector<uint8_t> ring_;
    size_t readPos_ = 0;
    size_t fill_ = 0;
    uint32_t generation_ = 0;
    std::vector<uint8_t> partial_;  // the start of a unit whose rest is still to come
    size_t skip_ = 0;               // bytes still to drop: the rest of a unit whose start was not kept
};

}  // namespace zovizid::device::common
