/*
 * Passes events to the client through shared slots, one post at a time. A post takes a count from
 * the free-slot semaphore, fills the slot at the write index, then raises the filled-slot
 * semaphore, so the slot is complete before it is announced. The mutex is held through the wait as
 * well, so later posts, and writeIndex(), block until the current one ends.
 */
#include "core/ipc/EventRing.h"

#include <cstring>

#include "core/platform/Logger.h"
#include "core/platform/web_shm/Semaphore.h"

namespace zovizid::ipc {
namespace {

namespace shm = platform::web_shm;

constexpr unsigned kFreeSlotWaitMs = 500;

}  // namespace

EventRing::EventRing(void* slots, shm::Semaphore* freeSlots, shm::Semaphore* filledSlots,
                     platform::Logger* logger)
    : slots_(static_cast<EventSlot*>(slots)),
      freeSlots_(freeSlots),
      filledSlots_(filledSlots),
      logger_(logger) {}

uint32_t EventRing::writeIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeIndex_;
}

bool EventRing::post(uint32_t eventId, uint32_t tuner, const zovizid_api_EventParamsT* params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_ == nullptr || freeSlots_ == nullptr || filledSlots_ == nullptr) {
        return false;
    }
    bool slotWasFree = false;
    for (;;) {
        int result = freeSlots_->wait(kFreeSlotWaitMs);
        if (result == shm::kOk) {
            slotWasFree = true;
            break;
        }
        if (logger_ != nullptr) {
            logger_->log(1, "post", "Tuner%d: Waiting for event %d (0x%.8x)...", static_cast<int>(tuner),
                         result, static_cast<unsigned>(result));
        }
        // Checked only after a failed wait: a slot that is free is still taken normally after an
        // abort, and a wait under way is not cut short.
        if (aborted()) {
            break;
        }
    }
    EventSlot& slot = slots_[writeIndex_];
    slot.eventId = eventId;
    slot.tuner = tuner;
    if (params != nullptr) {
        slot.params = *params;
    } else {
        std::memset(&slot.params, 0, sizeof(slot.params));
    }
    filledSlots_->post(1, nullptr);
    writeIndex_ = (writeIndex_ + 1) % kRingSlots;
    posted_.fetch_add(1, std::memory_order_relaxed);
    return slotWasFree;
}

}  // namespace zovizid::ipc
