/*
 * A circular byte buffer passes fixed-size transfers from a producer to a consumer. readPos_ and
 * fill_ describe the waiting bytes and the write position is derived from their sum, so push adds
 * behind what copyOutLocked removes in front. One mutex guards these and the generation, which a
 * restart advances as it empties the ring.
 */
#include "core/device/airspyhf/TransferRing.h"

#include <algorithm>
#include <cstring>

namespace zovizid::device::airspyhf {

// Rounded down to whole transfers: 40000 bytes give 2 x 16384 = 32768.
TransferRing::TransferRing(size_t capacityBytes) : ring_(capacityBytes / kTransferBytes * kTransferBytes) {}

void TransferRing::push(const uint8_t* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to come before the modulo below: a ring of size 0 returns here.
    if (n != kTransferBytes || ring_.size() - fill_ < kTransferBytes) return;
    const size_t at = (readPos_ + fill_) % ring_.size();
    const size_t first = std::min(n, ring_.size() - at);
    std::memcpy(ring_.data() + at, bytes, first);
    std::memcpy(ring_.data(), bytes + first, n - first);
    fill_ += n;
    ready_.notify_one();
}

void TransferRing::copyOutLocked(uint8_t* dst) {
    const size_t first = std::min(kTransferBytes, ring_.size() - readPos_);
    std::memcpy(dst, ring_.data() + readPos_, first);
    std::memcpy(dst + first, ring_.data(), kTransferBytes - first);
    readPos_ = (readPos_ + kTransferBytes) % ring_.size();
    fill_ -= kTransferBytes;
}

void TransferRing::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    readPos_ = 0;
    fill_ = 0;
    ready_.notify_all();
}

void TransferRing::notifyAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.notify_all();
}

uint32_t TransferRing::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

size_t TransferRing::fill() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fill_;
}

}  // namespace zovizid::device::airspyhf
