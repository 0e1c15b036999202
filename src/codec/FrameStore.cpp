#include "codec/FrameStore.h"

#include <algorithm>
#include <cstring>

#include "codec/Interleave.h"

namespace iqpush {

namespace {

uint32_t slotOf(int16_t i, int16_t q) {
    const int16_t pair[2] = {i, q};  // as interleaved values lie in memory
    uint32_t slot = 0;
    std::memcpy(&slot, pair, sizeof slot);
    return slot;
}

}  // namespace

// Made at the largest size and left as the allocator gave it: the pages of
// slots beyond what the stream needs are never touched.
FrameStore::FrameStore() : slots_(new uint32_t[kMaxFrames]) {}

uint64_t FrameStore::heldFrom(uint64_t size) const {
    const uint64_t claimed = claimed_.load(std::memory_order_relaxed);
    return std::max(oldest_.load(std::memory_order_relaxed), claimed > size ? claimed - size : 0);
}

void FrameStore::append(const int16_t* i, const int16_t* q, uint64_t count) {
    if (count == 0) return;
    if (count > capacity() / 4) reserve(4 * count);
    const uint64_t size = size_.load(std::memory_order_relaxed);
    const uint64_t end = end_.load(std::memory_order_relaxed);
    const uint64_t skip = count > size ? count - size : 0;
    claimed_.store(end + count, std::memory_order_relaxed);
    // A reader that read a slot written below sees the claim: each slot is
    // released, or the fence comes between the claim and the slots.
    if constexpr (!kSlotAtomics) std::atomic_thread_fence(std::memory_order_release);
    for (uint64_t k = skip; k < count;) {
        const uint64_t at = (end + k) & (size - 1);
        const uint64_t run = std::min(count - k, size - at);
        uint32_t* slot = slots_.get() + at;
        if constexpr (kSlotAtomics) {
            for (uint64_t r = 0; r < run; ++r) {
                std::atomic_ref<uint32_t>(slot[r]).store(slotOf(i[k + r], q[k + r]), std::memory_order_release);
            }
        } else {
            interleave16(i + k, q + k, reinterpret_cast<int16_t*>(slot), run);
        }
        k += run;
    }
    end_.store(end + count, std::memory_order_release);
}

void FrameStore::reserve(uint64_t frames) {
    const uint64_t target = std::min(frames, kMaxFrames);
    while (size_.load(std::memory_order_relaxed) < target) grow();
}

// From size S to 2S in the same slots: a frame f keeps its slot when f mod
// 2S < S and moves up by S otherwise, into slots no reader laying frames out
// at S reads. A reader still at S that reads a moved frame's old slot after
// it was overwritten is caught by its check against the claim at S.
void FrameStore::grow() {
    const uint64_t size = size_.load(std::memory_order_relaxed);
    const uint64_t end = end_.load(std::memory_order_relaxed);
    // On the writer's thread no frames are being written: the claim is end.
    const uint64_t held = heldFrom(size);
    // In runs between multiples of S: within one, all frames move or none.
    for (uint64_t f = held; f < end;) {
        const uint64_t runEnd = std::min(end, (f / size + 1) * size);
        if ((f & size) != 0) {
            const uint64_t at = f & (size - 1);
            std::memcpy(slots_.get() + at + size, slots_.get() + at, (runEnd - f) * sizeof(uint32_t));
        }
        f = runEnd;
    }
    oldest_.store(held, std::memory_order_relaxed);
    size_.store(2 * size, std::memory_order_release);
}

uint64_t FrameStore::copyOut(uint64_t from, uint64_t n, int16_t* dst) const {
    return readInPlace(from, n, [dst](const int16_t* values, uint64_t frames, uint64_t offset) {
        std::memcpy(dst + 2 * offset, values, frames * 2 * sizeof(int16_t));
    });
}

}  // namespace iqpush
