// The whole IQ path of one receiver in one process: the emulated RSP1A on
// the emulated bus, the service with its USB stream, driver and device
// channel, and the client's stream thread calling a callback that does
// nothing. Reports, from one run:
//   - the hand-off from each USB completion that carries data to the first
//     client callback after it (median and 99th percentile, microseconds),
//     which includes the driver's processing of the block: a completion
//     whose packets wait in the driver for more shows the whole wait;
//   - the CPU each thread uses while the receiver streams, in percent of a
//     core, summed per thread name (the client's threads are unnamed and show
//     under the program's name);
//   - the sample rate the callback saw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "StreamBench.h"
#include "sim/SimUsb.h"

namespace {

using namespace zovizid;
using Clock = std::chrono::steady_clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Times of the completions that no callback has followed yet, stamped on
// the USB event thread before the stream sees their data.
std::mutex completionMutex;
std::vector<int64_t> pendingCompletionsNs;  // guarded by completionMutex

// Keeps the stream's own completion function per transfer and stamps the
// time of every completion that carries data before calling it.
class CompletionStamps {
public:
    static CompletionStamps& instance() {
        static CompletionStamps stamps;
        return stamps;
    }

    void intercept(platform::UsbTransfer& t) {
        if (t.callback == &thunk) return;
        std::lock_guard<std::mutex> lock(mutex_);
        original_[&t] = t.callback;
        t.callback = &thunk;
    }

private:
    static void thunk(platform::UsbTransfer* t) {
        if (t->status == 0 && t->actualLength > 0) {
            std::lock_guard<std::mutex> lock(completionMutex);
            pendingCompletionsNs.push_back(nowNs());
        }
        platform::UsbTransfer::Callback call;
        {
            std::lock_guard<std::mutex> lock(instance().mutex_);
            call = instance().original_[t];
        }
        call(t);
    }

    std::mutex mutex_;
    std::unordered_map<platform::UsbTransfer*, platform::UsbTransfer::Callback> original_;
};

class StampingDevice final : public platform::UsbDevice {
public:
    explicit StampingDevice(std::unique_ptr<platform::UsbDevice> inner) : inner_(std::move(inner)) {}

    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned timeoutMs) override {
        return inner_->controlTransfer(requestType, request, value, index, data, length, timeoutMs);
    }
    int claimInterface(int interface) override { return inner_->claimInterface(interface); }
    int releaseInterface(int interface) override { return inner_->releaseInterface(interface); }
    int setInterfaceAltSetting(int interface, int alt) override {
        return inner_->setInterfaceAltSetting(interface, alt);
    }
    int clearHalt(uint8_t endpoint) override { return inner_->clearHalt(endpoint); }
    int getStringDescriptorAscii(uint8_t index, uint8_t* buffer, int length) override {
        return inner_->getStringDescriptorAscii(index, buffer, length);
    }
    int getConfiguration(int* configuration) override { return inner_->getConfiguration(configuration); }
    int setConfiguration(int configuration) override { return inner_->setConfiguration(configuration); }
    int kernelDriverActive(int interface) override { return inner_->kernelDriverActive(interface); }
    int detachKernelDriver(int interface) override { return inner_->detachKernelDriver(interface); }
    int attachKernelDriver(int interface) override { return inner_->attachKernelDriver(interface); }
    int probeOpen() override { return inner_->probeOpen(); }
    uint8_t* devMemAlloc(size_t length) override { return inner_->devMemAlloc(length); }
    void devMemFree(uint8_t* buffer, size_t length) override { inner_->devMemFree(buffer, length); }
    std::unique_ptr<platform::UsbTransfer> allocTransfer(int isoPackets) override {
        return inner_->allocTransfer(isoPackets);
    }
    int submitTransfer(platform::UsbTransfer& transfer) override {
        CompletionStamps::instance().intercept(transfer);
        return inner_->submitTransfer(transfer);
    }
    int cancelTransfer(platform::UsbTransfer& transfer) override { return inner_->cancelTransfer(transfer); }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override {
        return inner_->bulkTransfer(endpoint, data, length, transferred, timeoutMs);
    }

private:
    std::unique_ptr<platform::UsbDevice> inner_;
};

class StampingEnumerator final : public platform::UsbEnumerator {
public:
    explicit StampingEnumerator(platform::UsbEnumerator& inner) : inner_(inner) {}

    std::vector<platform::UsbDeviceInfo> listDevices(uint16_t vendorId, bool readSerial) override {
        return inner_.listDevices(vendorId, readSerial);
    }
    std::unique_ptr<platform::UsbDevice> open(const platform::UsbDeviceInfo& info, int* error) override {
        auto device = inner_.open(info, error);
        if (!device) return nullptr;
        return std::make_unique<StampingDevice>(std::move(device));
    }
    std::unique_ptr<platform::UsbDevice> wrapFd(intptr_t fd, int* error) override { return inner_.wrapFd(fd, error); }
    platform::UsbBackendVersion versionInfo() override { return inner_.versionInfo(); }
    int handleEvents(unsigned ms) override { return inner_.handleEvents(ms); }
    void interruptEvents() override { inner_.interruptEvents(); }

private:
    platform::UsbEnumerator& inner_;
};

// The callback: counts samples and takes the hand-off of every completion
// since the previous callback. Stream thread only, apart from the atomics.
struct Receiver {
    std::atomic<uint64_t> samples{0};
    std::vector<int64_t> served;  // stream thread only
    std::atomic<bool> measuring{false};
    static constexpr size_t kMaxHandOffs = 1 << 16;
    std::vector<double> handOffUs = std::vector<double>(kMaxHandOffs);
    std::atomic<size_t> handOffs{0};

    std::vector<double> taken() const {
        return std::vector<double>(handOffUs.begin(), handOffUs.begin() + static_cast<long>(handOffs.load()));
    }

    static void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned numSamples, unsigned, void* context) {
        const int64_t now = nowNs();
        auto* self = static_cast<Receiver*>(context);
        self->samples.fetch_add(numSamples, std::memory_order_relaxed);
        self->served.clear();
        {
            std::lock_guard<std::mutex> lock(completionMutex);
            self->served.swap(pendingCompletionsNs);
        }
        if (!self->measuring.load(std::memory_order_acquire)) return;
        size_t n = self->handOffs.load(std::memory_order_relaxed);
        for (int64_t t : self->served) {
            if (n == kMaxHandOffs) break;
            self->handOffUs[n++] = static_cast<double>(now - t) / 1e3;
        }
        self->handOffs.store(n, std::memory_order_release);
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void BM_IqPath(benchmark::State& state) {
    vs_sim::SimBus bus(1.0);  // the receiver streams in real time
    vs_sim::SimEnumerator simUsb(bus);
    StampingEnumerator usb(simUsb);
    bus.plug("RSP1A", "1000AB1234", false);
    Receiver receiver;
    stream_bench::StreamingService service(&usb);
    const std::string failure =
        service.start(static_cast<double>(state.range(0)), {&Receiver::onStream, nullptr, nullptr}, &receiver);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
        receiver.measuring = true;
        const auto before = stream_bench::threadTicks();
        const uint64_t samplesBefore = receiver.samples.load();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(1)));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto after = stream_bench::threadTicks();
        const uint64_t samplesAfter = receiver.samples.load();
        receiver.measuring.store(false);
        const std::vector<double> handOffUs = receiver.taken();
        state.counters["MSps"] = static_cast<double>(samplesAfter - samplesBefore) / seconds / 1e6;
        state.counters["handoff_p50_us"] = percentile(handOffUs, 0.50);
        state.counters["handoff_p90_us"] = percentile(handOffUs, 0.90);
        state.counters["handoff_p99_us"] = percentile(handOffUs, 0.99);
        state.counters["handoffs"] = static_cast<double>(handOffUs.size());
        stream_bench::addCpuCounters(state, before, after, seconds);
    }
}

// 2 MS/s for 10 seconds of measurement.
BENCHMARK(BM_IqPath)->Args({2000000, 10})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
