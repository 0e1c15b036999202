/*
 * A circular buffer of bytes that enter in units. push applies the rule under the mutex, and the
 * paths that keep bytes end in writeLocked, while the take templates remove them through
 * copyOutLocked. For KeepWhatFits, partial_ and skip_ carry the unit alignment from one completion
 * to the next; at most one of them is non-empty at a time.
 */
#include "core/device/common/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace zovizid::device::common {

ByteRing::ByteRing(size_t capacityBytes, size_t unitBytes, RingRule rule)
    : rule_(rule),
      unit_(std::max<size_t>(unitBytes, 1)),
      ring_(capacityBytes / std::max<size_t>(unitBytes, 1) * unitBytes) {
    if (rule_ == RingRule::KeepWhatFits) partial_.reserve(unit_);
}

void ByteRing::push(const uint8_t* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (rule_) {
        case RingRule::KeepWhatFits:
            pushKeepingWhatFitsLocked(bytes, n);
            break;
        case RingRule::WholeCompletion:
            // With 4-byte units, a completion of 10 bytes counts as 8.
            n = n / unit_ * unit_;
            if (n == 0 || ring_.size() - fill_ < n) return;
            writeLocked(bytes, n);
            break;
        case RingRule::OneUnitExactly:
            if (n != unit_ || ring_.size() - fill_ < n) return;
            writeLocked(bytes, n);
            break;
    }
    ready_.notify_one();
}

void ByteRing::pushKeepingWhatFitsLocked(const uint8_t* bytes, size_t n) {
    // The rest of a unit whose start was lost goes first, so that what follows begins on a unit
    // boundary.
    const size_t dropped = std::min(skip_, n);
    skip_ -= dropped;
    bytes += dropped;
    n -= dropped;
    if (!partial_.empty() && n > 0) {
        const size_t take = std::min(unit_ - partial_.size(), n);
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        n -= take;
        if (partial_.size() == unit_) {
            if (ring_.size() - fill_ >= unit_) writeLocked(partial_.data(), unit_);
            // Cleared even when the ring had no room: the unit is dropped whole and alignment
            // holds.
            partial_.clear();
        }
    }
    const size_t whole = n / unit_ * unit_;
    const size_t room = (ring_.size() - fill_) / unit_ * unit_;
    writeLocked(bytes, std::min(whole, room));
    // The tail is kept even if whole units were dropped for lack of room. With 4-byte units, 3
    // bytes waiting and 10 arriving, 1 completes the unit, 8 are whole and 1 waits here.
    partial_.insert(partial_.end(), bytes + whole, bytes + n);
}

void ByteRing::discard(size_t n) {
    if (rule_ != RingRule::KeepWhatFits) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t dropped = std::min(skip_, n);
    skip_ -= dropped;
    n -= dropped;
    if (n == 0) return;
    // The part unit waiting here loses its rest; whatever of the lost bytes
    // began a new unit leaves that unit's rest to be dropped from the next push.
    size_t pos = partial_.size() + n;
    partial_.clear();
    pos %= unit_;
    skip_ = pos == 0 ? 0 : unit_ - pos;
}

void ByteRing::writeLocked(const uint8_t* bytes, size_t n) {
    // Also keeps a ring of size 0 away from the modulo below.
    if (n == 0) return;
    size_t at = (readPos_ + fill_) % ring_.size();
    const size_t first = std::min(n, ring_.size() - at);
    std::memcpy(ring_.data() + at, bytes, first);
    // The part that wraps to the start; its length is 0 when the bytes fit before the end.
    std::memcpy(ring_.data(), bytes + first, n - first);
    fill_ += n;
}

void ByteRing::copyOutLocked(uint8_t* dst, size_t n) {
    const size_t first = std::min(n, ring_.size() - readPos_);
    std::memcpy(dst, ring_.data() + readPos_, first);
    std::memcpy(dst + first, ring_.data(), n - first);
    readPos_ = (readPos_ + n) % ring_.size();
    fill_ -= n;
}

// Expects mutex_ held. Old bytes stay in ring_ but cannot be read once fill_ is 0.
void ByteRing::restartLocked() {
    ++generation_;
    readPos_ = 0;
    fill_ = 0;
    partial_.clear();
    skip_ = 0;
    ready_.notify_all();
}

void ByteRing::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    restartLocked();
}

void ByteRing::notifyAll() {
    // Taking the lock keeps the wake-up from falling between a waiter's predicate check and its
    // sleep, where it would be missed.
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.notify_all();
}

uint32_t ByteRing::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

size_t ByteRing::fill() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fill_;
}

}  // namespace zovizid::device::common
