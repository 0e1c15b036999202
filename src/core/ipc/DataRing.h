// Producer side of one channel's eight-slot IQ ring in the shared Data
// region. The Data "Sem" counts free slots, "RSem" filled ones; the client
// takes filled slots in order and gives them back through "Sem".
//
// One producer only (the driver's stream thread), so the state takes no
// lock; the counters are atomic because other threads read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/ipc/RingSlots.h"
#include "zovizid_api.h"

namespace zovizid::platform {
class Logger;
namespace web_shm {
class Semaphore;
}
}  // namespace zovizid::platform

namespace zovizid::ipc {

class DataRing {
public:
    // slots is the Data region (kRingSlots slots) or null; the semaphores and
    // the logger are not owned and may be null.
    DataRing(void* slots, platform::web_shm::Semaphore* freeSlots,
             platform::web_shm::Semaphore* filledSlots, platform::Logger* logger);
    ~DataRing();
    DataRing(const DataRing&) = delete;
    DataRing& operator=(const DataRing&) = delete;

    // Opens an acquisition and returns the slot to fill: the ring slot at the
    // write index when one is free, else the scratch slot, whose block is
    // dropped at commit. With wait, it waits up to `tries` x 10 ms for the
    // client to free a slot; the client's post ends the wait.
    IqSlot* acquire(bool wait, int tries);
    // While on, acquire does not wait (a full ring gives the scratch slot at
    // once, without the drop warning) and a wait under way ends now. The
    // stream thread's owner turns it on to stop that thread. Any thread.
    void setStopping(bool on);
    // Publishes the acquired ring slot with the callback parameters, the reset
    // flag and the next sequence number; false when nothing was published.
    bool commit(const zovizid_api_StreamCbParamsT& paramsA, const zovizid_api_StreamCbParamsT* paramsB,
                uint32_t reset);
    // Gives an acquired slot back unfilled; the write index stays.
    void abandon();
    // acquire (ten tries when waiting), copy tuner A's planes (either may be
    // null), commit.
    bool write(const int16_t* i, const int16_t* q, const zovizid_api_StreamCbParamsT& params,
               uint32_t reset, bool wait);

    bool held() const { return held_ != 0; }
    bool pending() const { return pending_ != 0; }
    // Any thread (the service's listing asks).
    bool waiting() const { return waiting_.load(std::memory_order_relaxed) != 0; }
    uint32_t writeIndex() const { return writeIndex_; }
    void setWriteIndex(uint32_t index) { writeIndex_ = index % kRingSlots; }
    uint32_t sequence() const { return sequence_; }
    uint64_t committed() const { return committed_.load(std::memory_order_relaxed); }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    IqSlot* scratch() const { return scratch_.get(); }

private:
    IqSlot* dropToScratch();

    IqSlot* const slots_;
    platform::web_shm::Semaphore* const freeSlots_;
    platform::web_shm::Semaphore* const filledSlots_;
    platform::Logger* const logger_;
    const std::unique_ptr<IqSlot> scratch_;  // zeroed; handed out when no ring slot can be had
    uint32_t writeIndex_ = 0;
    uint32_t sequence_ = 0;
    uint8_t held_ = 0;     // the open acquisition is a ring slot
    uint8_t pending_ = 0;  // an acquisition is open
    std::atomic<uint8_t> waiting_{0};  // the last wait for a free slot timed out
    std::atomic<uint8_t> stopping_{0};
    std::atomic<uint64_t> committed_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace zovizid::ipc
