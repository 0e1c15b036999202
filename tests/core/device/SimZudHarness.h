// Drives a ZUD driver against the emulated receiver without the service:
// a USB device and a stream transport straight onto the emulator, a sink
// and an event sink that record what the driver delivers, and the stream
// thread the service would run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/api/ErrorRecord.h"
#include "core/device/ParamStore.h"
#include "core/device/common/Device.h"
#include "core/device/common/DeviceDeps.h"
#include "core/device/common/EventSink.h"
#include "core/device/common/StreamSink.h"
#include "core/device/common/StreamTransport.h"
#include "core/platform/Clock.h"
#include "core/platform/usb/UsbDevice.h"
#include "sim/ZudReceiver.h"
#include "support/HangGuard.h"

namespace zovizid::device::test {

// Endpoint 0 of the emulated receiver; everything fails once unplugged.
class SimUsbDevice : public platform::UsbDevice {
public:
    explicit SimUsbDevice(std::shared_ptr<vs_sim::ZudReceiver> r) : receiver(std::move(r)) {}
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned) override {
        if (unplugged) return -4;
        return receiver->control(requestType, request, value, index, data, length);
    }
    int claimInterface(int) override { return unplugged ? -4 : 0; }
    int releaseInterface(int) override { return unplugged ? -4 : 0; }
    int setInterfaceAltSetting(int interface, int alt) override {
        return unplugged ? -4 : receiver->setAltSetting(interface, alt);
    }
    int probeOpen() override { return unplugged ? -4 : 0; }

    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    std::atomic<bool> unplugged{false};
};

// Packets straight from the emulator's byte stream, a few at a time.
class SimStreamTransport : public StreamTransport {
public:
    SimStreamTransport(std::shared_ptr<vs_sim::ZudReceiver> r, SimUsbDevice& u)
        : receiver(std::move(r)), usb(u) {}
    int start(uint8_t kind) override {
        lastKind = kind;
        ++starts;
        return usb.unplugged ? -4 : 0;
    }
    int stop() override {
        ++stops;
        return 0;
    }
    int read(uint8_t* destination, size_t packets, unsigned timeoutMs) override {
        if (usb.unplugged) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++unpluggedReads;
            }
            changed.notify_all();
            return -4;
        }
        if (starve.load()) {
            // A bridge that sends nothing, read with a budget longer than any
            // test: only interruptRead() ends the wait.
            std::unique_lock<std::mutex> lock(mutex);
            ++starvedReads;
            changed.notify_all();
            changed.wait(lock, [this] { return interrupted; });
            interrupted = false;
            return 0;
        }
        if (!receiver->receiving()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 2 ? timeoutMs : 2));
            return 0;
        }
        const size_t n = packets < 32 ? packets : 32;
        receiver->readStream(destination, n * kStreamPacketBytes);
        return static_cast<int>(n);
    }

    void interruptRead() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            interrupted = true;
        }
        changed.notify_all();
    }

    // Whether a starved read waits (within a generous bound).
    bool awaitStarvedRead() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return starvedReads > 0; });
    }
    // Whether the stream thread has read from the unplugged device (within a generous bound).
    bool awaitUnpluggedRead() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return unpluggedReads > 0; });
    }

    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    SimUsbDevice& usb;
    std::atomic<bool> starve{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool interrupted = false;  // guarded by mutex
    int starvedReads = 0;      // guarded by mutex
    int unpluggedReads = 0;    // guarded by mutex
    std::atomic<int> lastKind{-1};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// One thing the driver delivered, in delivery order.
struct Delivery {
    bool isEvent = false;
    zovizid_api_StreamCbParamsT params{};
    int reset = 0;
    int eventId = 0;
    int tuner = 0;
    zovizid_api_EventParamsT eventParams{};
    std::thread::id thread;
};

class RecordingSinks : public StreamSink, public EventSink {
public:
    bool acquireBuffers(StreamBuffers& b, unsigned) override {
        b = StreamBuffers{};
        b.i = i.data();
        b.q = q.data();
        b.capacityI = i.size();
        b.capacityQ = q.size();
        return true;
    }
    int commitBuffers(StreamBuffers&, const zovizid_api_StreamCbParamsT& params, int reset) override {
        Delivery d;
        d.params = params;
        d.reset = reset;
        d.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (captured.size() < captureLimit) {
                for (uint32_t k = 0; k < params.numSamples; ++k) captured.emplace_back(i[k], q[k]);
            }
        }
        push(d);
        return 0;
    }
    // Keeps the samples of the blocks delivered from now on, up to limit.
    void captureSamples(size_t limit) {
        std::lock_guard<std::mutex> lock(mutex);
        captured.clear();
        captureLimit = limit;
    }
    std::vector<std::pair<int16_t, int16_t>> capturedSamples() {
        std::lock_guard<std::mutex> lock(mutex);
        return captured;
    }
    void onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) override {
        Delivery d;
        d.isEvent = true;
        d.eventId = eventId;
        d.tuner = tuner;
        d.eventParams = *params;
        d.thread = std::this_thread::get_id();
        push(d);
    }

    // Waits (generously) until pred holds over the deliveries.
    bool waitFor(const std::function<bool(const std::vector<Delivery>&)>& pred, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(log); });
    }
    size_t blocks() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Delivery& d : log) n += !d.isEvent;
        return n;
    }
    std::vector<Delivery> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return log.size();
    }

private:
    void push(const Delivery& d) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(d);
        }
        changed.notify_all();
    }

    std::vector<int16_t> i = std::vector<int16_t>(16128);
    std::vector<int16_t> q = std::vector<int16_t>(16128);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> log;
    std::vector<std::pair<int16_t, int16_t>> captured;
    size_t captureLimit = 0;
};

// The service's "stream" thread for one device; stopped as the service
// stops it (the stop byte, then wakeStream) and joined on destruction.
class StreamThread {
public:
    explicit StreamThread(Device& device)
        : device_(device), thread_([this] { device_.runStream(&stop_); }) {}
    ~StreamThread() { join(); }
    void join() {
        stop_.store(1);
        device_.wakeStream();
        if (!thread_.joinable()) return;
        vs_test::HangGuard guard("the stream thread did not end after its stop (the stop byte and wakeStream)");
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    Device& device_;
    std::atomic<uint8_t> stop_{0};
    std::thread thread_;
};

// Receiver, USB, transport, sinks and command region for one test.
struct SimZudRig {
    explicit SimZudRig(const char* model = "RSP1A")
        : receiver(std::make_shared<vs_sim::ZudReceiver>(*vs_sim::findZudModel(model), "SIM0001", false)),
          usb(receiver),
          transport(receiver, usb) {
        std::memset(&errorRecord, 0, sizeof errorRecord);
        deps.usb = &usb;
        deps.params = params.blocks();
        deps.events = &sinks;
        deps.errorRecord = &errorRecord;
        deps.tuner = zovizid_api_Tuner_A;
        deps.transport = &transport;
        deps.sink = &sinks;
        deps.commandMutex = &commandMutex;
    }

    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    SimUsbDevice usb;
    SimStreamTransport transport;
    RecordingSinks sinks;
    ParamStore params;
    ErrorRecord errorRecord{};
    std::recursive_mutex commandMutex;
    DeviceDeps deps;
};

}  // namespace zovizid::device::test
