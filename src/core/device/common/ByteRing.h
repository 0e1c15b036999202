// The receive ring between a driver's bulk completions (USB event thread)
// and its stream thread. Bytes enter in whole units only (an I/Q pair, a
// sample group, a whole transfer); what a completion of odd length or a full
// ring does to the units is the ring's rule, set by the driver:
//
//   KeepWhatFits     the whole units that fit are kept and the rest dropped;
//                    a trailing part unit waits for the next push, so a cut
//                    never shifts the units of the rest of the run (RTL-SDR).
//   WholeCompletion  a completion's whole units, its part unit dropped, and
//                    only as a whole: one that does not fit is dropped, so a
//                    full ring makes a gap, never a cut (Airspy).
//   OneUnitExactly   only a completion of exactly one unit, and only when it
//                    fits, so every block taken is one transfer (Airspy HF+).
//
// A restart empties the ring and advances its generation, so that the stream
// thread can tell a block taken before a settings change.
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

enum class RingRule { KeepWhatFits, WholeCompletion, OneUnitExactly };

class ByteRing : public ByteSink {
public:
    using Clock = std::chrono::steady_clock;

    // capacity is rounded down to a multiple of unitBytes; allocated zeroed, once.
    ByteRing(size_t capacityBytes, size_t unitBytes, RingRule rule = RingRule::KeepWhatFits);

    // Keeps what the rule keeps (above). Wakes one waiter.
    void push(const uint8_t* bytes, size_t n) override;
    // Under KeepWhatFits the lost bytes realign the units that follow; the
    // other rules start every completion on a unit and need nothing.
    void discard(size_t n) override;

    // Waits until n bytes are there, the deadline passes or stopWaiting()
    // turns true (checked under the ring's lock at every wake-up), then
    // takes them and the generation they belong to. False without a block,
    // and whenever stopWaiting() is true: a stopped stream takes nothing more.
    template <typename StopPredicate>
    bool take(uint8_t* dst, size_t n, Clock::time_point deadline, uint32_t* generation, StopPredicate stopWaiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return fill_ >= n || stopWaiting(); });
        if (fill_ < n || stopWaiting()) return false;
        copyOutLocked(dst, n);
        *generation = generation_;
        return true;
    }

    enum class Take { Bytes, Empty, Restarted };
    // Waits until `chunk` bytes are there, the deadline passes, stopWaiting()
    // turns true or the generation is no longer `generation`; then takes
    // `chunk` bytes, or as many whole groups of `group` bytes as there are.
    template <typename StopPredicate>
    Take take(uint8_t* dst, size_t chunk, size_t group, uint32_t generation, Clock::time_point deadline,
              size_t* taken, StopPredicate stopWaiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline,
                          [&] { return fill_ >= chunk || generation_ != generation || stopWaiting(); });
        *taken = 0;
        if (generation_ != generation) return Take::Restarted;
        const size_t n = fill_ >= chunk ? chunk : fill_ / group * group;
        if (n == 0) return Take::Empty;
        copyOutLocked(dst, n);
        *taken = n;
        return Take::Bytes;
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
    // The same, with the unit of the new run; alongside() runs under the
    // ring's lock, so that what a driver keeps of the run beside the ring
    // changes with the generation.
    template <typename Alongside>
    void restart(size_t unitBytes, Alongside alongside) {
        std::lock_guard<std::mutex> lock(mutex_);
        unit_ = unitBytes > 0 ? unitBytes : 1;
        restartLocked();
        alongside();
    }
    // Wakes every waiter after the caller changed what their predicates read.
    void notifyAll();

    uint32_t generation() const;
    // The generation, with read() run under the ring's lock beside it.
    template <typename Read>
    uint32_t generation(Read read) const {
        std::lock_guard<std::mutex> lock(mutex_);
        read();
        return generation_;
    }
    size_t fill() const;
    size_t capacity() const { return ring_.size(); }

private:
    void pushKeepingWhatFitsLocked(const uint8_t* bytes, size_t n);
    void writeLocked(const uint8_t* bytes, size_t n);
    void copyOutLocked(uint8_t* dst, size_t n);
    void restartLocked();

    const RingRule rule_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Guarded by mutex_. A completion of the run before a restart is cut by
    // the units of the run it lands in.
    size_t unit_;
    std::vector<uint8_t> ring_;
    size_t readPos_ = 0;
    size_t fill_ = 0;
    uint32_t generation_ = 0;
    std::vector<uint8_t> partial_;  // the start of a unit whose rest is still to come
    size_t skip_ = 0;               // bytes still to drop: the rest of a unit whose start was not kept
};

}  // namespace zovizid::device::common
