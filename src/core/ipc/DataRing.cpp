#include "core/ipc/DataRing.h"

#include <algorithm>
#include <cstring>

#include "core/platform/Logger.h"
#include "core/platform/web_shm/Semaphore.h"

namespace zovizid::ipc {
namespace {

namespace shm = platform::web_shm;

// The budget unit of acquire's tries.
constexpr unsigned kWaitStepMs = 10;
// What the drop warning names, whatever the number of tries: the drivers'
// budget.
constexpr int kDropReportMs = 100;

// A block never claims more samples than a plane holds: the client hands
// numSamples straight to the stream callback, which reads the slot's planes.
zovizid_api_StreamCbParamsT capped(const zovizid_api_StreamCbParamsT& params) {
    zovizid_api_StreamCbParamsT out = params;
    out.numSamples = std::min<uint32_t>(out.numSamples, kIqSlotSamples);
    return out;
}

}  // namespace

DataRing::DataRing(void* slots, shm::Semaphore* freeSlots, shm::Semaphore* filledSlots,
                   platform::Logger* logger)
    : slots_(static_cast<IqSlot*>(slots)),
      freeSlots_(freeSlots),
      filledSlots_(filledSlots),
      logger_(logger),
      scratch_(std::make_unique<IqSlot>()) {}

DataRing::~DataRing() = default;

IqSlot* DataRing::dropToScratch() {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return scratch_.get();
}

void DataRing::setStopping(bool on) {
    stopping_.store(on ? 1 : 0, std::memory_order_seq_cst);
    if (on && freeSlots_ != nullptr) {
        freeSlots_->wakeWaiters();
    }
}

IqSlot* DataRing::acquire(bool wait, int tries) {
    pending_ = 1;
    held_ = 0;
    if (slots_ != nullptr && freeSlots_ != nullptr) {
        // A caller that may not wait still gets a slot that is free now; only
        // a full ring sends its block to the scratch slot.
        const unsigned waitMs = wait && tries > 0 ? static_cast<unsigned>(tries) * kWaitStepMs : 0;
        const int result = freeSlots_->wait(waitMs, &stopping_);
        if (result == shm::kOk) {
            waiting_.store(0, std::memory_order_relaxed);
            held_ = 1;
            return &slots_[writeIndex_];
        }
        if (result != shm::kTimedOut) {
            if (logger_ != nullptr) {
                logger_->log(1, "acquire", "Master stream loop ERROR waiting on the data semaphore");
            }
            return dropToScratch();
        }
        waiting_.store(waitMs > 0 ? 1 : 0, std::memory_order_relaxed);
        if (stopping_.load() != 0) {
            return dropToScratch();  // the stream is being stopped: nothing to warn about
        }
    }
    if (logger_ != nullptr) {
        logger_->log(2, "acquire", "stream thread discarding packet after %dms", kDropReportMs);
    }
    return dropToScratch();
}

bool DataRing::commit(const zovizid_api_StreamCbParamsT& paramsA,
                      const zovizid_api_StreamCbParamsT* paramsB, uint32_t reset) {
    if (pending_ == 0) {
        held_ = 0;
        return false;
    }
    bool wasHeld = held_ != 0;
    held_ = 0;
    pending_ = 0;
    if (!wasHeld) {
        return false;  // the block went to the scratch slot
    }
    IqSlot& slot = slots_[writeIndex_];
    slot.paramsA = capped(paramsA);
    if (paramsB != nullptr) {
        slot.paramsB = capped(*paramsB);
    } else {
        std::memset(&slot.paramsB, 0, sizeof(slot.paramsB));
    }
    slot.reset = reset;
    slot.sequence = ++sequence_;
    // The post publishes the slot's contents to the client.
    if (filledSlots_ != nullptr) {
        filledSlots_->post(1, nullptr);
    }
    writeIndex_ = (writeIndex_ + 1) % kRingSlots;
    committed_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void DataRing::abandon() {
    if (pending_ == 0) {
        held_ = 0;
        return;
    }
    bool wasHeld = held_ != 0;
    held_ = 0;
    pending_ = 0;
    if (wasHeld && freeSlots_ != nullptr) {
        freeSlots_->post(1, nullptr);
    }
}

bool DataRing::write(const int16_t* i, const int16_t* q, const zovizid_api_StreamCbParamsT& params,
                     uint32_t reset, bool wait) {
    IqSlot* slot = acquire(wait, wait ? 10 : 0);
    size_t count = std::min<size_t>(params.numSamples, kIqSlotSamples);
    if (i != nullptr) {
        std::memcpy(slot->aI, i, count * sizeof(int16_t));
    }
    if (q != nullptr) {
        std::memcpy(slot->aQ, q, count * sizeof(int16_t));
    }
    return commit(params, nullptr, reset);
}

}  // namespace zovizid::ipc
