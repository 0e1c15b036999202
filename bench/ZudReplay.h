// A ZUD driver fed from packets recorded once and replayed: the emulated
// receiver answers the control transfers, then record() takes a run of its
// packets and the driver's stream thread reads them round and round, as fast
// as it takes them. Nothing but the driver's own work limits the rate, so a
// figure per MS/s compares like with like across modes whose output rates
// differ.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/device/common/StreamSink.h"
#include "core/device/common/StreamTransport.h"
#include "core/platform/usb/UsbDevice.h"
#include "sim/ZudReceiver.h"

namespace zud_replay {

constexpr size_t kPacketBytes = 1024;

class Usb : public zovizid::platform::UsbDevice {
public:
    explicit Usb(vs_sim::ZudReceiver& r) : receiver(r) {}
    int controlTransfer(uint8_t t, uint8_t r, uint16_t v, uint16_t i, uint8_t* d, uint16_t l, unsigned) override {
        return receiver.control(t, r, v, i, d, l);
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int interface, int alt) override { return receiver.setAltSetting(interface, alt); }
    int probeOpen() override { return 0; }
    vs_sim::ZudReceiver& receiver;
};

// Reads the receiver directly until record() took a run of its packets.
class ReplayTransport : public zovizid::device::StreamTransport {
public:
    explicit ReplayTransport(vs_sim::ZudReceiver& r) : receiver_(r) {}
    int start(uint8_t) override { return 0; }
    int stop() override { return 0; }
    int read(uint8_t* destination, size_t packets, unsigned waitMs) override {
        if (!admit(waitMs)) return 0;
        if (packets_.empty()) {
            receiver_.readStream(destination, packets * kPacketBytes);
            return static_cast<int>(packets);
        }
        const size_t total = packets_.size() / kPacketBytes;
        for (size_t k = 0; k < packets; ++k) {
            std::memcpy(destination + k * kPacketBytes, packets_.data() + next_ * kPacketBytes, kPacketBytes);
            next_ = (next_ + 1) % total;
        }
        taken.fetch_add(packets, std::memory_order_relaxed);
        return static_cast<int>(packets);
    }
    void interruptRead() override {
        std::lock_guard<std::mutex> lock(gateLock_);
        interrupted_ = true;
        gated_.store(true);
        gate_.notify_all();
    }
    // While held, reads give nothing and the stream thread waits in them.
    // hold(true) returns once the thread waits there, so all it took before
    // is processed and counted.
    void hold(bool on) {
        std::unique_lock<std::mutex> lock(gateLock_);
        held_ = on;
        gated_.store(held_ || interrupted_);
        gate_.notify_all();
        if (on) gate_.wait(lock, [&] { return parked_; });
    }
    // Call before the stream runs, after init programmed the stream format.
    void record(size_t packets) {
        packets_.resize(packets * kPacketBytes);
        receiver_.readStream(packets_.data(), packets_.size());
    }
    std::atomic<uint64_t> taken{0};  // packets replayed

private:
    // False while held (after waiting up to waitMs) or when interrupted.
    bool admit(unsigned waitMs) {
        if (!gated_.load()) return true;  // the stream's reads take no lock
        std::unique_lock<std::mutex> lock(gateLock_);
        if (held_) {
            parked_ = true;
            gate_.notify_all();
            gate_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !held_ || interrupted_; });
            parked_ = false;
        }
        const bool go = !held_ && !interrupted_;
        interrupted_ = false;
        gated_.store(held_);
        return go;
    }

    vs_sim::ZudReceiver& receiver_;
    std::vector<uint8_t> packets_;
    size_t next_ = 0;
    std::mutex gateLock_;
    std::condition_variable gate_;
    bool held_ = false, parked_ = false, interrupted_ = false;  // guarded by gateLock_
    std::atomic<bool> gated_{false};                            // held_ || interrupted_
};

// Counts the samples the driver delivered.
class CountingSink : public zovizid::device::StreamSink {
public:
    bool acquireBuffers(zovizid::device::StreamBuffers& b, unsigned) override {
        b = zovizid::device::StreamBuffers{};
        b.i = i.data();
        b.q = q.data();
        b.capacityI = b.capacityQ = i.size();
        return true;
    }
    int commitBuffers(zovizid::device::StreamBuffers&, const zovizid_api_StreamCbParamsT& p, int) override {
        delivered.fetch_add(p.numSamples, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<uint64_t> delivered{0};
    std::vector<int16_t> i = std::vector<int16_t>(65536), q = std::vector<int16_t>(65536);
};

inline double threadCpuSeconds(pthread_t t) {
    clockid_t id;
    if (pthread_getcpuclockid(t, &id) != 0) return 0.0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace zud_replay
