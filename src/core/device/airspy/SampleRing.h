// The Airspy's receive ring between its bulk completions (USB event thread)
// and its stream thread. A completion enters as whole sample groups only
// (its tail is dropped) and only as a whole: one that does not fit is
// discarded, so a full ring makes a gap, never a cut group. A restart
// empties the ring, advances the generation and records the settings of the
// new run, so the stream thread can tell that its chain is stale.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/device/common/ByteRing.h"

namespace zovizid::device::airspy {

// The settings of one run of the stream.
struct RateRecord {
    uint32_t deviceFsHz = 0;
    double wantedFsHz = 0.0;
    bool packing = false;
    bool resetStream = false;
};

class SampleRing final : public common::ByteSink {
public:
    using Clock = std::chrono::steady_clock;

    explicit SampleRing(size_t capacityBytes);

    void push(const uint8_t* bytes, size_t n) override;
    // A failed transfer's bytes: each completion starts on a group, so
    // nothing needs realigning.
    void discard(size_t) override {}

    // Empties the ring, advances the generation, records the run's settings
    // and wakes every waiter.
    void restart(const RateRecord& record);
    // Wakes every waiter after the caller changed what their predicates read.
    void notifyAll();

    // The generation and the settings of the run.
    uint32_t generation() const;
    uint32_t snapshot(RateRecord* record) const;

    enum class Take { Bytes, Empty, Restarted };
    // Waits until `chunk` bytes are there, the deadline passes, stopWaiting()
    // turns true or the generation is no longer `generation`; then takes
    // `chunk` bytes, or as many whole groups as there are.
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

    // Waits until pred() (checked under the ring's lock) or the deadline.
    template <typename Predicate>
    bool waitUntil(Clock::time_point deadline, Predicate pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_until(lock, deadline, pred);
    }

    size_t fill() const;
    size_t capacity() const { return ring_.size(); }

private:
    void copyOutLocked(uint8_t* dst, size_t n);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Guarded by mutex_: a completion of the run before a restart is cut
    // by the groups of the run it lands in.
    size_t groupBytes_ = 8;
    std::vector<uint8_t> ring_;
    size_t readPos_ = 0;
    size_t fill_ = 0;
    uint32_t generation_ = 0;
    RateRecord record_;
};

}  // namespace zovizid::device::airspy
