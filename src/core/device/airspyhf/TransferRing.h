// The HF+'s receive ring between its bulk completions (USB event thread)
// and its stream thread: whole transfers of kTransferBytes only. A shorter
// completion, or one that does not fit, is dropped whole, so every block the
// stream thread takes is one transfer's samples. A restart empties the ring
// and advances its generation, so the stream thread can tell a block taken
// before a settings change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/device/common/ByteRing.h"

namespace zovizid::device::airspyhf {

class TransferRing final : public common::ByteSink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kTransferBytes = 16'384;

    explicit TransferRing(size_t capacityBytes);

    void push(const uint8_t* bytes, size_t n) override;
    void discard(size_t) override {}

    // Empties the ring, advances the generation and wakes every waiter.
    void restart();
    void notifyAll();
    uint32_t generation() const;
    size_t fill() const;
    size_t capacity() const { return ring_.size(); }

    // Waits until a whole transfer is there, the deadline passes or
    // stopWaiting() turns true; then takes it into dst (kTransferBytes) with
    // its generation. False without a block.
    template <typename StopPredicate>
    bool take(uint8_t* dst, Clock::time_point deadline, uint32_t* generation, StopPredicate stopWaiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return fill_ >= kTransferBytes || stopWaiting(); });
        if (fill_ < kTransferBytes) return false;
        copyOutLocked(dst);
        *generation = generation_;
        return true;
    }

    template <typename Predicate>
    bool waitUntil(Clock::time_point deadline, Predicate pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_until(lock, deadline, pred);
    }

private:
    void copyOutLocked(uint8_t* dst);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Guarded by mutex_.
    std::vector<uint8_t> ring_;
    size_t readPos_ = 0;
    size_t fill_ = 0;
    uint32_t generation_ = 0;
};

}  // namespace zovizid::device::airspyhf
