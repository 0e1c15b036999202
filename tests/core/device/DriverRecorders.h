// What a driver's tests record of it: a USB device that counts (and can
// refuse) the driver's transfers, a stream sink that keeps the blocks and can
// hold or refuse them, and an event sink.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/device/common/EventSink.h"
#include "core/device/common/StreamSink.h"
#include "core/platform/usb/UsbDevice.h"
#include "support/Eventually.h"
#include "zovizid_api.h"

namespace zovizid::device::test {

// Forwards to the emulated device; counts the transfers and can refuse them.
class CountingUsb final : public platform::UsbDevice {
public:
    explicit CountingUsb(platform::UsbDevice& inner) : inner_(inner) {}
    int controlTransfer(uint8_t rt, uint8_t r, uint16_t v, uint16_t i, uint8_t* d, uint16_t l, unsigned t) override {
        return inner_.controlTransfer(rt, r, v, i, d, l, t);
    }
    int claimInterface(int i) override { return inner_.claimInterface(i); }
    int releaseInterface(int i) override { return inner_.releaseInterface(i); }
    int setInterfaceAltSetting(int i, int a) override { return inner_.setInterfaceAltSetting(i, a); }
    int getStringDescriptorAscii(uint8_t i, uint8_t* b, int l) override { return inner_.getStringDescriptorAscii(i, b, l); }
    std::unique_ptr<platform::UsbTransfer> allocTransfer(int iso) override { return inner_.allocTransfer(iso); }
    int submitTransfer(platform::UsbTransfer& t) override {
        if (refuseSubmits.load()) return -1;
        submits.fetch_add(1);
        lastLength.store(t.length);
        return inner_.submitTransfer(t);
    }
    int cancelTransfer(platform::UsbTransfer& t) override { return inner_.cancelTransfer(t); }

    std::atomic<bool> refuseSubmits{false};
    std::atomic<int> submits{0};
    std::atomic<int> lastLength{0};

private:
    platform::UsbDevice& inner_;
};

struct Block {
    zovizid_api_StreamCbParamsT params;
    int reset;
    std::vector<int16_t> i, q;
};

class RecordingSink final : public StreamSink {
public:
    // withB: the buffers have tuner B planes too, as an RSPduo's sink in
    // dual-tuner mode has, and a dual commit is one block.
    explicit RecordingSink(bool withB = false) : withB_(withB) {}

    void onStreamStart() override { starts.fetch_add(1); }
    bool acquireBuffers(StreamBuffers& b, unsigned) override {
        {
            // A held sink keeps the stream thread inside its block until released.
            std::unique_lock<std::mutex> lock(mutex_);
            if (holdNext_) {
                holdNext_ = false;
                holding_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return !holding_; });
            }
        }
        if (refuse.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++refusals_;
            cv_.notify_all();
            return false;
        }
        b.i = i_.data();
        b.q = q_.data();
        b.capacityI = b.capacityQ = i_.size();
        if (withB_) {
            b.iB = iB_.data();
            b.qB = qB_.data();
            b.capacityIB = b.capacityQB = iB_.size();
        }
        return true;
    }
    int commitDualBuffers(StreamBuffers& b, const zovizid_api_StreamCbParamsT& pA, const zovizid_api_StreamCbParamsT&,
                          int reset) override {
        dualCommits.fetch_add(1);
        return commitBuffers(b, pA, reset);
    }
    int commitBuffers(StreamBuffers& b, const zovizid_api_StreamCbParamsT& p, int reset) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holdNextCommit_) {
            // A held commit keeps the stream thread on its way into the sink:
            // the block is the sink's once released.
            holdNextCommit_ = false;
            holdingCommit_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holdingCommit_; });
        }
        blocks_.push_back({p, reset, std::vector<int16_t>(b.i, b.i + p.numSamples),
                           std::vector<int16_t>(b.q, b.q + p.numSamples)});
        cv_.notify_all();
        return 0;
    }
    void abandonBuffers(StreamBuffers&) override { abandoned.fetch_add(1); }

    // Waits for the n-th block from now on (counting from `from`), generously.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return blocks_.size() >= n; });
    }
    // Waits until n blocks have been refused a buffer.
    bool waitForRefusals(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return refusals_ >= n; });
    }
    // The next acquireBuffers waits for release(); waitHeld() returns once
    // the stream thread is waiting there.
    void holdNext() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdNext_ = true;
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        cv_.notify_all();
    }
    // The next commitBuffers waits for releaseCommit(); waitCommitHeld()
    // returns once the stream thread is waiting there.
    void holdNextCommit() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdNextCommit_ = true;
    }
    bool waitCommitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return holdingCommit_; });
    }
    void releaseCommit() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdingCommit_ = false;
        cv_.notify_all();
    }
    std::vector<Block> blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }

    std::atomic<bool> refuse{false};
    std::atomic<int> starts{0};
    std::atomic<int> abandoned{0};
    std::atomic<int> dualCommits{0};

private:
    const bool withB_;
    std::vector<int16_t> i_ = std::vector<int16_t>(16128), q_ = std::vector<int16_t>(16128);
    std::vector<int16_t> iB_ = std::vector<int16_t>(16128), qB_ = std::vector<int16_t>(16128);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Block> blocks_;
    int refusals_ = 0;
    bool holdNext_ = false, holding_ = false;
    bool holdNextCommit_ = false, holdingCommit_ = false;
};

class RecordingEvents final : public EventSink {
public:
    void onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* p) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back({eventId, tuner, p->gainParams.currGain});
    }
    struct Event {
        int id, tuner;
        double gainDb;
    };
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events, {});
    }

private:
    std::mutex mutex_;
    std::vector<Event> events;
};

// Polls a condition that nothing signals (the emulated bus's state).
using vs_test::eventually;

}  // namespace zovizid::device::test
