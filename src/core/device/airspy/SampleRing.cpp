/*
 * Queues bytes in a fixed circular buffer, where readPos_ and fill_ alone mark the live ones. push
 * appends behind them, copyOutLocked removes from the front, and restart discards them under a new
 * generation. One mutex guards this state.
 */
#include "core/device/airspy/SampleRing.h"

#include <algorithm>
#include <cstring>

#include "core/device/airspy/SampleUnpack.h"

namespace zovizid::device::airspy {

SampleRing::SampleRing(size_t capacityBytes) : ring_(capacityBytes) {}

void SampleRing::push(const uint8_t* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rounded under the lock, since restart can change the group size.
    n = n / groupBytes_ * groupBytes_;
    if (n == 0) return;
    if (ring_.size() - fill_ < n) return;  // the whole completion is dropped
    const size_t at = (readPos_ + fill_) % ring_.size();
    // Split at the buffer's end: with 24 bytes, readPos_ 12 and fill_ 8, pushing 8 writes 4 at
    // offset 20 and 4 at 0.
    const size_t first = std::min(n, ring_.size() - at);
    std::memcpy(ring_.data() + at, bytes, first);
    std::memcpy(ring_.data(), bytes + first, n - first);
    fill_ += n;
    ready_.notify_one();
}

// The caller holds mutex_ and keeps n <= fill_, or the unsigned fill_ wraps.
void SampleRing::copyOutLocked(uint8_t* dst, size_t n) {
    const size_t first = std::min(n, ring_.size() - readPos_);
    std::memcpy(dst, ring_.data() + readPos_, first);
    std::memcpy(dst + first, ring_.data(), n - first);
    readPos_ = (readPos_ + n) % ring_.size();
    fill_ -= n;
}

void SampleRing::restart(const RateRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    readPos_ = 0;
    fill_ = 0;
    record_ = record;
    groupBytes_ = record.packing ? kPackedGroupBytes : kPlainGroupBytes;
    ready_.notify_all();
}

void SampleRing::notifyAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.notify_all();
}

uint32_t SampleRing::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

// One lock spans both reads, so record and generation belong to the same run.
uint32_t SampleRing::snapshot(RateRecord* record) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *record = record_;
    return generation_;
}

size_t SampleRing::fill() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fill_;
}

}  // namespace zovizid::device::airspy
