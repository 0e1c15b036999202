#include "codec/FrameStore.h"

#include <algorithm>
#include <cstring>

#include "codec/Interleave.h"

namespace iqpush {

namespace {

// The slots a reader copies may be overwritten while it copies them; it
// finds that out from the writer's claim afterwards and drops what was torn.
// The thread sanitizer follows no fences and would report such a copy as a
// race, so under it every slot is an atomic of its own, released by the
// writer and acquired by the reader. Elsewhere the writer interleaves a
// block's frames straight into the slots and the reader copies them with a
// plain copy, each ordered against the claim by a fence: a quarter of the
// time a slot at a time takes, with the same frames in the same slots.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlotAtomics = true;
#else
constexpr bool kSlotAtomics = false;
#endif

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
    const uint64_t size = size_.load(std::memory_order_acquire);
    const uint64_t gone = heldFrom(size);
    if (gone > from) return std::min(n, gone - from);
    // In at most two runs that do not wrap, so that each is a plain loop.
    for (uint64_t k = 0; k < n;) {
        const uint64_t at = (from + k) & (size - 1);
        const uint64_t run = std::min(n - k, size - at);
        uint32_t* slot = slots_.get() + at;
        int16_t* out = dst + 2 * k;
        if constexpr (kSlotAtomics) {
            for (uint64_t r = 0; r < run; ++r) {
                const uint32_t v = std::atomic_ref<uint32_t>(slot[r]).load(std::memory_order_acquire);
                std::memcpy(out + 2 * r, &v, sizeof v);
            }
        } else {
            std::memcpy(out, slot, run * sizeof(uint32_t));
        }
        k += run;
    }
    // Whatever the writer claimed before it wrote a slot read above is seen
    // here: the frames from `from` up to the claim's reach are torn.
    if constexpr (!kSlotAtomics) std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t torn = heldFrom(size);
    return torn > from ? std::min(n, torn - from) : 0;
}

}  // namespace iqpush
