// A driver's bulk transfers on one endpoint: up to N slots of one length,
// resubmitted as they complete while the run lasts, their bytes handed to a
// ByteSink on the USB event thread; and the stop path: cancel, wait for
// every completion (woken by the last one), then free.
//
// A transfer that has not come back when the wait ends may still complete
// later, into its buffer and its completion state. Such a run is therefore
// never freed by the driver: it is detached from its sink and parked in a
// process-wide list until its last completion has come in, so a late
// completion lands on memory that outlives the driver and reaches nothing
// of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zovizid::platform {
class UsbDevice;
}

namespace zovizid::device::common {

class ByteSink;
struct TransferRun;

class BulkTransfers {
public:
    static constexpr int kMaxSlots = 16;

    // Neither is owned; both must outlive every run started here (a run's
    // sink is detached when it is abandoned).
    BulkTransfers(platform::UsbDevice* usb, ByteSink* sink, uint8_t endpoint = 0x81);
    // Stops a run still going.
    ~BulkTransfers();
    BulkTransfers(const BulkTransfers&) = delete;
    BulkTransfers& operator=(const BulkTransfers&) = delete;

    // Frees the slots of an earlier run, then allocates up to `slots`
    // transfers of `length` bytes and submits them in order, stopping at the
    // first refusal. Returns how many went out; with none, nothing is kept.
    int start(size_t length, int slots);

    // Ends the run: no more resubmissions, every transfer cancelled, then a
    // wait of at most `wait` for their completions. Returns how many are
    // still in flight; those, with their run, are abandoned as described
    // above. Safe to call when nothing runs.
    int stop(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    // A completion said the device is gone, or a resubmission failed.
    bool stopped() const;
    int inFlight() const;

private:
    platform::UsbDevice* const usb_;
    ByteSink* const sink_;
    const uint8_t endpoint_;
    std::shared_ptr<TransferRun> run_;
};

// Frees the abandoned runs whose last completion has come in; returns how
// many are still waiting for theirs. Called by every stop; a test whose
// emulated bus is about to go calls it itself.
int releaseFinishedTransferRuns();

}  // namespace zovizid::device::common
