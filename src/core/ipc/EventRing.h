// Producer side of one channel's eight-slot event ring in the shared Event
// region. The Event "Sem" counts free slots, "RSem" filled ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/ipc/RingSlots.h"
#include "zovizid_api.h"

namespace zovizid::platform {
class Logger;
namespace web_shm {
class Semaphore;
}
}  // namespace zovizid::platform

namespace zovizid::ipc {

class EventRing {
public:
    // slots is the Event region or null; semaphores and logger are not owned.
    EventRing(void* slots, platform::web_shm::Semaphore* freeSlots,
              platform::web_shm::Semaphore* filledSlots, platform::Logger* logger);
    EventRing(const EventRing&) = delete;
    EventRing& operator=(const EventRing&) = delete;

    // Waits, in 500 ms steps and logging each, for a free slot, then writes
    // the event (params null gives zero parameters) and publishes it. True
    // when the slot was free; once aborted a full ring has its slot at the
    // write index overwritten and the call returns false.
    bool post(uint32_t eventId, uint32_t tuner, const zovizid_api_EventParamsT* params);

    // Set while the channel closes, so that a producer waiting for the
    // client gives up. May be called from any thread.
    void setAbort(bool abort) { abort_.store(abort ? 1 : 0, std::memory_order_release); }
    bool aborted() const { return abort_.load(std::memory_order_acquire) != 0; }

    uint32_t writeIndex() const;
    uint64_t posted() const { return posted_.load(std::memory_order_relaxed); }

private:
    EventSlot* const slots_;
    platform::web_shm::Semaphore* const freeSlots_;
    platform::web_shm::Semaphore* const filledSlots_;
    platform::Logger* const logger_;
    mutable std::mutex mutex_;  // serialises posts
    uint32_t writeIndex_ = 0;   // guarded by mutex_
    std::atomic<uint8_t> abort_{0};
    std::atomic<uint64_t> posted_{0};
};

}  // namespace zovizid::ipc
