#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/usb/UsbDevice.h"
#include "service/stream/TransferParams.h"

namespace zovizid::service::stream {

// The USB side of a ZUD stream: eight asynchronous transfers kept in flight
// on endpoint 0x81, their data copied into a 12 MiB ring from which the
// driver's stream thread takes whole 1024-byte packets.
//
// The ring has one producer (completions, on the "usbEvents" thread) and one
// consumer (the stream thread) and no lock: each side publishes its position
// after copying. start/stop/drain run on the stream thread.
class StreamTransport {
public:
    struct Callbacks {
        std::function<void(int level, const char* tag, const std::string& text)> log;
        std::function<void()> deviceGone;
        std::function<void(int status)> streamFailed;
    };

    struct Settings {
        uint32_t stopPollMs = 100;
        uint32_t stopLimitMs = 4000;
        uint32_t readPollMs = 1;
        uint32_t readTries = 1000;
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

    // Describes bytes in the ring without taking them.
    struct View {
        const uint8_t* first;
        const uint8_t* second;
        size_t firstLength;
        size_t secondLength;
    };

    static constexpr size_t kPacketBytes = 1024;
    static constexpr size_t kRingBytes = 0xC00000;
    static constexpr size_t kTransfers = 8;
    static constexpr size_t kTransferAreaBytes = 0x30000;

    StreamTransport(platform::UsbDevice* usb, Callbacks callbacks);
    ~StreamTransport();
    StreamTransport(const StreamTransport&) = delete;
    StreamTransport& operator=(const StreamTransport&) = delete;

    int start(uint8_t kind);
    int stop();
    int drain();
    int control(int operation);
    int setInterface(uint8_t altSetting);

    // Packets for the driver: 1..maxPackets, 0 on time-out, stop or restart,
    // -1 once the stream has ended or the device has gone.
    int readPackets(uint8_t* buffer, size_t maxPackets, unsigned timeoutMs);
    long queuedPackets();

    // Byte-level reads: 0 done, 1 not enough data, 2 the stream ended.
    int waitForData(size_t bytes);
    int read(uint8_t* dst, size_t bytes);
    int peek(size_t bytes, View* view);
    int readBlockFlags(uint8_t toggles[3]);

    Stats stats() const;
    bool waitIdle();
    const TransferParams& params() const { return params_; }
    const Settings& settings() const { return settings_; }

private:
    struct Slot {
        StreamTransport* engine = nullptr;
        uint32_t index = 0;
        std::unique_ptr<platform::UsbTransfer> transfer;
        std::atomic<uint8_t> inFlight{0};
        uint8_t finalPass = 0;
    };

    static void onTransferThunk(platform::UsbTransfer* t);
    void onTransfer(Slot& slot);
    void storeBulk(Slot& slot);
    void storeIso(Slot& slot);
    void store(const uint8_t* data, size_t n);
    void resubmit(Slot& slot);
    void endTransfer(Slot& slot, int status, bool countsTowardsEnd);
    int submitCounted(Slot& slot);
    bool cancelAll(uint32_t waitMs);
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

    std::atomic<uint32_t> ended_{0};
    std::atomic<uint32_t> restartCounter_{0};
    std::atomic<int32_t> inFlight_{0};
    std::atomic<uint32_t> peakInFlight_{0};
    std::atomic<uint64_t> submitted_{0}, completions_{0}, endedTotal_{0}, isoPacketsStored_{0};
    std::atomic<uint64_t> overflowBytes_{0}, overflowCount_{0}, realignments_{0};
    std::array<std::atomic<uint64_t>, 8> byStatus_{};
    std::unique_ptr<uint8_t[]> drainBuffer_;
};

}  // namespace zovizid::service::stream
