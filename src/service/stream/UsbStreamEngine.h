// The USB side of a ZUD stream and the transport the ZUD drivers read it
// through: eight asynchronous transfers kept in flight on endpoint 0x81,
// their data copied into a 12 MiB ring from which the driver's stream
// thread takes whole 1024-byte packets.
//
// The ring has one producer (completions, on the "usbEvents" thread) and one
// consumer (the stream thread) and no lock: each side publishes its position
// after copying. A reader with nothing to take sleeps on readerWake_, which
// the completions, stop() and interruptRead() signal; stop() and the
// destructor sleep on idleWake_ until the completions have ended every
// transfer. start/stop/drain run on the stream thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/device/common/StreamTransport.h"
#include "core/platform/usb/UsbDevice.h"
#include "service/stream/TransferParams.h"

namespace zovizid::service::stream {

class alignas(64) UsbStreamEngine final : public device::StreamTransport {
public:
    struct Callbacks {
        std::function<void(int level, const char* tag, const std::string& text)> log;
        std::function<void()> deviceGone;
        std::function<void(int status)> streamFailed;
    };

    struct Settings {
        uint32_t stopLimitMs = 4000;
        uint32_t cancelWaitMs = 1000;
        uint32_t drainTimeoutMs = 100;
        uint32_t drainReads = 32;
    };

    struct Stats {
        uint64_t submitted, completions, endedTotal, isoPacketsStored, bytesReceived;
        uint64_t overflowBytes, overflowCount, realignments;
        uint64_t byStatus[8];
        uint32_t peakInFlight;
    };

    static constexpr size_t kPacketBytes = device::kStreamPacketBytes;
    static constexpr size_t kRingBytes = 0xC00000;
    static constexpr size_t kTransfers = 8;
    static constexpr size_t kTransferAreaBytes = 0x30000;

    // usb may be null: then every operation fails (start, stop) or reads nothing.
    UsbStreamEngine(platform::UsbDevice* usb, Callbacks callbacks);
    ~UsbStreamEngine() override;
    UsbStreamEngine(const UsbStreamEngine&) = delete;
    UsbStreamEngine& operator=(const UsbStreamEngine&) = delete;

    // kind: the streaming alternate setting; bulk for 3, isochronous otherwise.
    int start(uint8_t kind) override;
    int stop() override;
    void drain() override;
    // Nothing stale is kept between streams: 0.
    int clearStale() override;
    // Packets for the driver: 1..packets, 0 on time-out, stop, restart or
    // interruptRead(), -1 once the stream has ended or the device has gone.
    int read(uint8_t* destination, size_t packets, unsigned timeoutMs) override;
    long queuedPackets() override;
    void interruptRead() override;

    Stats stats() const;
    const TransferParams& params() const { return params_; }
    // Whether a read is in its wait for data (tests and diagnostics).
    bool readerWaiting() const { return readerWaiting_.load(); }

private:
    struct Slot {
        UsbStreamEngine* engine = nullptr;
        uint32_t index = 0;
        std::unique_ptr<platform::UsbTransfer> transfer;
        std::atomic<uint8_t> inFlight{0};
        uint8_t finalPass = 0;
    };

    static constexpr int kNothingYet = -2;

    static void onTransferThunk(platform::UsbTransfer* t);
    void onTransfer(Slot& slot);
    void storeBulk(Slot& slot);
    void storeIso(Slot& slot);
    void store(const uint8_t* data, size_t n);
    void resubmit(Slot& slot);
    void endTransfer(Slot& slot, int status, bool countsTowardsEnd);
    int submitCounted(Slot& slot);
    bool cancelAll(uint32_t waitMs);
    bool waitUntilIdle(uint32_t waitMs);
    void wakeReader();
    int readNow(uint8_t* buffer, size_t maxPackets, uint32_t restarts);
    void adoptGeneration();
    size_t buffered();
    void log(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

    platform::UsbDevice* const usb_;
    Callbacks callbacks_;
    const Settings settings_;
    TransferParams params_;

    // Transfer area: device memory when the device offers it, else the heap.
    uint8_t* area_ = nullptr;
    bool areaFromDevice_ = false;
    std::array<Slot, kTransfers> slots_;
    std::atomic<uint32_t> transfersStarted_{0};
    std::unique_ptr<uint8_t[]> ring_;

    alignas(64) std::atomic<uint64_t> writePos_{0};
    alignas(64) std::atomic<uint64_t> readPos_{0};
    uint32_t readerGeneration_ = 0;
    alignas(64) std::atomic<uint64_t> restartPos_{0};
    std::atomic<uint32_t> generation_{0};

    // Flags each written by one side and read by the other.
    std::atomic<bool> streaming_{false}, bulkStream_{false}, stopping_{false}, realignPending_{false};
    std::atomic<bool> streamEnded_{false}, overflowLogged_{false}, deviceGone_{false};
    std::atomic<bool> cancelRequested_{false}, notified_{false};
    std::atomic<bool> readInterrupted_{false};  // set by interruptRead, taken by the next read that would wait

    // The reader's sleep. readerWaiting_ is set under readerMutex_ while the
    // reader may sleep; whoever changes what the reader looks at (positions
    // and flags above, all sequentially consistent) signals only then.
    std::mutex readerMutex_;
    std::condition_variable readerWake_;
    std::atomic<bool> readerWaiting_{false};

    // inFlight_ drops to 0 under idleMutex_, so a waiter that saw it at 0
    // under the mutex knows no completion touches the engine any more.
    // Lock order: idleMutex_, then readerMutex_.
    std::mutex idleMutex_;
    std::condition_variable idleWake_;
    std::atomic<int32_t> inFlight_{0};

    std::atomic<uint32_t> ended_{0};
    std::atomic<uint32_t> restartCounter_{0};
    std::atomic<uint32_t> peakInFlight_{0};
    std::atomic<uint64_t> submitted_{0}, completions_{0}, endedTotal_{0}, isoPacketsStored_{0};
    std::atomic<uint64_t> overflowBytes_{0}, overflowCount_{0}, realignments_{0};
    std::array<std::atomic<uint64_t>, 8> byStatus_{};
    std::unique_ptr<uint8_t[]> drainBuffer_;
};

}  // namespace zovizid::service::stream
