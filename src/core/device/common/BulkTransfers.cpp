#include "core/device/common/BulkTransfers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/device/common/ByteRing.h"
#include "core/platform/usb/UsbDevice.h"
#include "core/platform/usb/UsbTransfer.h"

namespace zovizid::device::common {

struct TransferSlot {
    TransferRun* run = nullptr;
    std::unique_ptr<platform::UsbTransfer> transfer;
    uint8_t* buffer = nullptr;
    std::unique_ptr<uint8_t[]> heap;  // when the device offers no device memory
    size_t length = 0;
};

// One run's transfers and the state their completions touch. Held by the
// BulkTransfers while it runs, and by the abandoned list after that.
struct TransferRun {
    platform::UsbDevice* usb = nullptr;  // used by completions only while streaming
    std::vector<std::unique_ptr<TransferSlot>> slots;
    // Guards sink, the decision to resubmit, and the wake-up of stop().
    std::mutex mutex;
    std::condition_variable idle;
    ByteSink* sink = nullptr;  // null once the run is abandoned
    bool streaming = false;
    std::atomic<bool> stopped{false};
    std::atomic<int> inFlight{0};
};

namespace {

std::mutex& abandonedMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: a completion may still arrive while the process exits.
std::vector<std::shared_ptr<TransferRun>>& abandonedRuns() {
    static auto* runs = new std::vector<std::shared_ptr<TransferRun>>();
    return *runs;
}

// Runs on the USB event thread, once per completion.
void onTransferComplete(platform::UsbTransfer* t) {
    auto* slot = static_cast<TransferSlot*>(t->context);
    TransferRun& run = *slot->run;
    std::lock_guard<std::mutex> lock(run.mutex);
    if (t->actualLength > 0 && run.sink != nullptr) {
        // A failed transfer's bytes are not kept, but they still count for
        // where the next kept byte sits in the stream.
        if (t->status == platform::kUsbTransferCompleted) {
            run.sink->push(slot->buffer, static_cast<size_t>(t->actualLength));
        } else {
            run.sink->discard(static_cast<size_t>(t->actualLength));
        }
    }
    if (t->status == platform::kUsbTransferNoDevice) run.stopped = true;
    if (run.streaming && !run.stopped && t->status != platform::kUsbTransferCancelled) {
        if (run.usb->submitTransfer(*t) == 0) return;
        run.stopped = true;
    }
    if (run.inFlight.fetch_sub(1) == 1) run.idle.notify_all();
}

// Device memory is given back only while the device is known to be there.
void freeRun(TransferRun& run, bool deviceThere) {
    for (auto& slot : run.slots) {
        if (deviceThere && slot->heap == nullptr && slot->buffer != nullptr) {
            run.usb->devMemFree(slot->buffer, slot->length);
        }
    }
    run.slots.clear();
}

}  // namespace

BulkTransfers::BulkTransfers(platform::UsbDevice* usb, ByteSink* sink, uint8_t endpoint)
    : usb_(usb), sink_(sink), endpoint_(endpoint) {}

BulkTransfers::~BulkTransfers() { stop(); }

int BulkTransfers::start(size_t length, int slots) {
    stop();
    if (usb_ == nullptr || length == 0) return 0;
    auto run = std::make_shared<TransferRun>();
    run->usb = usb_;
    run->sink = sink_;
    run->streaming = true;
    const int wanted = std::clamp(slots, 0, kMaxSlots);
    for (int i = 0; i < wanted; ++i) {
        std::unique_ptr<platform::UsbTransfer> t = usb_->allocTransfer(0);
        if (t == nullptr) break;
        auto slot = std::make_unique<TransferSlot>();
        slot->run = run.get();
        slot->length = length;
        slot->buffer = usb_->devMemAlloc(length);
        if (slot->buffer == nullptr) {
            slot->heap = std::make_unique<uint8_t[]>(length);  // zero-filled
            slot->buffer = slot->heap.get();
        }
        t->type = platform::kUsbTransferBulk;
        t->endpoint = endpoint_;
        t->timeout = 0;
        t->buffer = slot->buffer;
        t->length = static_cast<int32_t>(length);
        t->callback = onTransferComplete;
        t->context = slot.get();
        slot->transfer = std::move(t);
        run->slots.push_back(std::move(slot));
    }
    int submitted = 0;
    for (auto& slot : run->slots) {
        run->inFlight.fetch_add(1);
        if (usb_->submitTransfer(*slot->transfer) != 0) {
            run->inFlight.fetch_sub(1);
            break;
        }
        ++submitted;
    }
    if (submitted == 0) {
        freeRun(*run, true);
        return 0;
    }
    run_ = std::move(run);
    return submitted;
}

int BulkTransfers::stop(std::chrono::milliseconds wait) {
    if (run_ == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(run_->mutex);
        run_->streaming = false;
    }
    for (auto& slot : run_->slots) usb_->cancelTransfer(*slot->transfer);
    int left;
    {
        std::unique_lock<std::mutex> lock(run_->mutex);
        run_->idle.wait_for(lock, wait, [this] { return run_->inFlight.load() == 0; });
        left = run_->inFlight.load();
        if (left > 0) run_->sink = nullptr;
    }
    if (left == 0) {
        freeRun(*run_, true);
    } else {
        std::lock_guard<std::mutex> lock(abandonedMutex());
        abandonedRuns().push_back(run_);
    }
    run_.reset();
    releaseFinishedTransferRuns();
    return left;
}

bool BulkTransfers::stopped() const { return run_ != nullptr && run_->stopped.load(); }

int BulkTransfers::inFlight() const { return run_ != nullptr ? run_->inFlight.load() : 0; }

int releaseFinishedTransferRuns() {
    std::vector<std::shared_ptr<TransferRun>> finished;
    int waiting = 0;
    {
        std::lock_guard<std::mutex> lock(abandonedMutex());
        auto& runs = abandonedRuns();
        for (auto it = runs.begin(); it != runs.end();) {
            // Taking the run's lock waits out a completion that is still
            // inside its callback after counting itself down.
            std::unique_lock<std::mutex> runLock((*it)->mutex);
            if ((*it)->inFlight.load() == 0) {
                runLock.unlock();
                finished.push_back(std::move(*it));
                it = runs.erase(it);
            } else {
                ++waiting;
                ++it;
            }
        }
    }
    // The device may be gone: its device memory is not handed back.
    for (auto& run : finished) freeRun(*run, false);
    return waiting;
}

}  // namespace zovizid::device::common
