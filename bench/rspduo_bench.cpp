// The RSPduo driver's stream path in single-tuner and dual-tuner mode: the
// CPU of the driver's stream thread per MS/s of USB stream, with the
// emulated receiver's packets made on a feeder thread of their own (so its
// signal synthesis is not counted), unpaced (as fast as the driver takes
// them) or paced at the programmed rate:
//   rspduo_bench --benchmark_filter=BM_RspDuoStream
// and the same path fed from packets recorded once and replayed, so that
// nothing but the driver limits the rate and the figures are steady; the
// single-tuner low-IF cases are the like-for-like base of dual-tuner mode
// (one down-conversion where dual mode runs two):
//   rspduo_bench --benchmark_filter=BM_RspDuoReplay
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/device/DeviceFactory.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/StreamSink.h"
#include "core/device/common/StreamTransport.h"
#include "core/platform/usb/UsbDevice.h"
#include "ZudReplay.h"
#include "sim/ZudReceiver.h"

namespace {

using namespace zovizid;
using Clock = std::chrono::steady_clock;
constexpr size_t kPacket = zud_replay::kPacketBytes;
using zud_replay::ReplayTransport;
using zud_replay::threadCpuSeconds;
using zud_replay::Usb;

// Packets made by a feeder thread into a bounded queue; read() takes them.
class FedTransport : public device::StreamTransport {
public:
    FedTransport(vs_sim::ZudReceiver& r, bool paced) : receiver(r), paced_(paced) {
        feeder_ = std::thread([this] { feed(); });
    }
    ~FedTransport() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        feeder_.join();
    }
    int start(uint8_t) override { return 0; }
    int stop() override { return 0; }
    int read(uint8_t* destination, size_t packets, unsigned timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty() || interrupted_; });
        interrupted_ = false;
        const size_t n = std::min(packets, queue_.size() / kPacket);
        std::copy_n(queue_.begin(), n * kPacket, destination);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n * kPacket));
        lock.unlock();
        changed_.notify_all();
        return static_cast<int>(n);
    }
    void interruptRead() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            interrupted_ = true;
        }
        changed_.notify_all();
    }
    uint64_t taken = 0;

private:
    void feed() {
        std::vector<uint8_t> chunk(8 * kPacket);
        auto next = Clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return quit_ || queue_.size() < 256 * kPacket; });
                if (quit_) return;
            }
            if (!receiver.receiving()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            receiver.readStream(chunk.data(), chunk.size());
            if (paced_) {
                const double rate = receiver.streamBytesPerSecond();
                next += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(chunk.size()) / rate));
                std::this_thread::sleep_until(next);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.insert(queue_.end(), chunk.begin(), chunk.end());
            }
            changed_.notify_all();
        }
    }
    vs_sim::ZudReceiver& receiver;
    bool paced_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> queue_;
    bool interrupted_ = false, quit_ = false;
    std::thread feeder_;
};

// Counts the USB stream the driver took (samples per packet x blocks).
class CountingSink : public device::StreamSink {
public:
    bool acquireBuffers(device::StreamBuffers& b, unsigned) override {
        b = device::StreamBuffers{};
        b.i = i.data();
        b.q = q.data();
        b.capacityI = b.capacityQ = i.size();
        if (dual) {
            b.iB = iB.data();
            b.qB = qB.data();
            b.capacityIB = b.capacityQB = iB.size();
        }
        return true;
    }
    int commitBuffers(device::StreamBuffers&, const zovizid_api_StreamCbParamsT& p, int) override {
        outA.fetch_add(p.numSamples, std::memory_order_relaxed);
        return 0;
    }
    int commitDualBuffers(device::StreamBuffers&, const zovizid_api_StreamCbParamsT& a,
                          const zovizid_api_StreamCbParamsT& b, int) override {
        outA.fetch_add(a.numSamples, std::memory_order_relaxed);
        outB.fetch_add(b.numSamples, std::memory_order_relaxed);
        return 0;
    }
    bool dual = false;
    std::atomic<uint64_t> outA{0}, outB{0};
    std::vector<int16_t> i = std::vector<int16_t>(16128), q = std::vector<int16_t>(16128);
    std::vector<int16_t> iB = std::vector<int16_t>(16128), qB = std::vector<int16_t>(16128);
};

// One driver on an emulated receiver, set up as the server sets one up,
// with its stream thread: started by start(), stopped and joined (and the
// driver closed) when the rig goes.
class DuoRig {
public:
    // ifKHz for both tuners; blockDc: DC tracking by blocks.
    DuoRig(vs_sim::ZudReceiver& receiver, device::StreamTransport& transport, bool dual, double fsHz,
           int ifKHz, bool blockDc)
        : usb_(receiver) {
        sink.dual = dual;
        const device::ParamBlocks blocks{&dev_, &rxA_, &rxB_, internal_};
        const auto mode = dual ? zovizid_api_RspDuoMode_Dual_Tuner : zovizid_api_RspDuoMode_Single_Tuner;
        device::defaultDeviceParams(blocks, mode, false, fsHz);
        dev_.fsFreq.fsHz = fsHz;
        for (auto* rx : {&rxA_, &rxB_}) {
            rx->tunerParams.rfFreq.rfHz = 100e6;
            rx->tunerParams.bwType = 1536;
            rx->tunerParams.ifType = static_cast<decltype(rx->tunerParams.ifType)>(ifKHz);
            rx->ctrlParams.agc.enable = 0;
        }
        device::DeviceDeps deps;
        deps.usb = &usb_;
        deps.params = blocks;
        deps.tuner = dual ? zovizid_api_Tuner_Both : zovizid_api_Tuner_A;
        deps.transport = &transport;
        deps.sink = &sink;
        deps.commandMutex = &commandMutex_;
        deps.rspDuoMode = mode;
        deps.rspDuoSampleFreq = fsHz;
        deps.blockDcTracking = blockDc;
        device_ = device::createDevice(3, deps, nullptr);
        if (device_ && device_->init() != zovizid_api_Success) device_.reset();
    }
    ~DuoRig() {
        if (thread_.joinable()) {
            stop_.store(1);
            device_->wakeStream();
            thread_.join();
        }
        if (device_) device_->close();
    }
    bool ready() const { return device_ != nullptr; }
    void start() {
        thread_ = std::thread([this] { device_->runStream(&stop_); });
    }
    double streamCpuSeconds() { return threadCpuSeconds(thread_.native_handle()); }

    CountingSink sink;

private:
    Usb usb_;
    zovizid_api_DevParamsT dev_{};
    zovizid_api_RxChannelParamsT rxA_{}, rxB_{};
    uint8_t internal_[device::kInternalParamsBytes] = {};
    std::recursive_mutex commandMutex_;
    std::unique_ptr<device::Device> device_;
    std::atomic<uint8_t> stop_{0};
    std::thread thread_;
};

// Args: dual (0/1), sample rate (Hz), paced (0/1).
void BM_RspDuoStream(benchmark::State& state) {
    const bool dual = state.range(0) != 0;
    const double fsHz = static_cast<double>(state.range(1));
    const bool paced = state.range(2) != 0;
    state.SetLabel(std::string(dual ? "dual" : "single") + (paced ? " paced" : " unpaced"));
    vs_sim::ZudReceiver receiver(*vs_sim::findZudModel("RSPduo"), "BENCH0001", false);
    FedTransport transport(receiver, paced);
    // DC tracking by blocks, as the server runs every stream.
    DuoRig rig(receiver, transport, dual, fsHz, dual ? (fsHz == 6e6 ? 1620 : 2048) : 0, true);
    if (!rig.ready()) {
        state.SkipWithError("init failed");
        return;
    }
    rig.start();
    const double samplesPerPacket = vs_sim::simSamplesPerPacket(receiver.payloadFormat());
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
        const uint64_t packets0 = receiver.packetsSent();
        const double cpu0 = rig.streamCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = rig.streamCpuSeconds() - cpu0;
        const double usbMsps =
            static_cast<double>(receiver.packetsSent() - packets0) * samplesPerPacket / seconds / 1e6;
        state.counters["usb_MSps"] = usbMsps;
        state.counters["stream_cpu%"] = 100.0 * cpu / seconds;
        state.counters["stream_cpu%_per_MSps"] = usbMsps > 0 ? 100.0 * cpu / seconds / usbMsps : 0.0;
        state.counters["programmed_MSps"] = receiver.programmedSampleRateHz() / 1e6;
    }
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Args: mode (0 single zero IF, 1 single low IF, 2 dual), sample rate (Hz),
// DC tracking (1 by blocks, as the server runs every stream; 0 per sample).
void BM_RspDuoReplay(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool dual = kind == 2;
    const double fsHz = static_cast<double>(state.range(1));
    const bool blockDc = state.range(2) != 0;
    static const char* const kLabels[] = {"single zero IF", "single low IF", "dual"};
    state.SetLabel(std::string(kLabels[kind]) + (blockDc ? "" : ", DC per sample"));
    vs_sim::ZudReceiver receiver(*vs_sim::findZudModel("RSPduo"), "BENCH0002", false);
    ReplayTransport replay(receiver);
    const int lowIfKHz = fsHz == 6e6 ? 1620 : 2048;
    DuoRig rig(receiver, replay, dual, fsHz, kind == 0 ? 0 : lowIfKHz, blockDc);
    if (!rig.ready()) {
        state.SkipWithError("init failed");
        return;
    }
    // Recorded in the format init set up, after its updates were taken.
    replay.record(4096);
    rig.start();
    const double samplesPerPacket = vs_sim::simSamplesPerPacket(receiver.payloadFormat());
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the start
        const uint64_t packets0 = replay.taken.load();
        const uint64_t out0 = rig.sink.outA.load() + rig.sink.outB.load();
        const double cpu0 = rig.streamCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu = rig.streamCpuSeconds() - cpu0;
        const double samples = static_cast<double>(replay.taken.load() - packets0) * samplesPerPacket;
        const double outputs = static_cast<double>(rig.sink.outA.load() + rig.sink.outB.load() - out0);
        state.counters["usb_MS"] = samples / 1e6;
        // The same per million output samples, both tuners' counted.
        state.counters["cpu%_per_out_MSps"] = outputs > 0 ? 100.0 * cpu / (outputs / 1e6) : 0.0;
        state.counters["cpu_s"] = cpu;
        // CPU seconds per second of a 1 MS/s stream, in percent.
        state.counters["cpu%_per_MSps"] = samples > 0 ? 100.0 * cpu / (samples / 1e6) : 0.0;
    }
}

// Single low IF and dual at one rate, each on its own driver and replayed
// packets, taking turns: each runs a quarter second while the other waits,
// so the two see the machine alike and their ratio holds where a shared
// machine's speed drifts between runs. Reports each mode's CPU per MS/s of
// USB stream over all turns and the median of the turns' ratios. Both
// stream threads run on the processor the benchmark started on: a virtual
// machine's processors can differ in speed by a third, and a thread keeps
// the one it lands on.
void BM_RspDuoPaired(benchmark::State& state) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t before;
    (void)sched_getaffinity(0, sizeof before, &before);
    (void)sched_setaffinity(0, sizeof one, &one);  // the rigs' threads inherit it
    const double fsHz = static_cast<double>(state.range(0));
    const int lowIfKHz = fsHz == 6e6 ? 1620 : 2048;
    vs_sim::ZudReceiver singleRx(*vs_sim::findZudModel("RSPduo"), "BENCH0003", false);
    vs_sim::ZudReceiver dualRx(*vs_sim::findZudModel("RSPduo"), "BENCH0004", false);
    ReplayTransport singleReplay(singleRx), dualReplay(dualRx);
    DuoRig single(singleRx, singleReplay, false, fsHz, lowIfKHz, true);
    DuoRig dual(dualRx, dualReplay, true, fsHz, lowIfKHz, true);
    if (!single.ready() || !dual.ready()) {
        state.SkipWithError("init failed");
        return;
    }
    struct Mode {
        DuoRig& rig;
        ReplayTransport& replay;
        double perPacket;
        double cpu = 0, samples = 0;
    };
    Mode modes[2] = {{single, singleReplay, static_cast<double>(vs_sim::simSamplesPerPacket(singleRx.payloadFormat()))},
                     {dual, dualReplay, static_cast<double>(vs_sim::simSamplesPerPacket(dualRx.payloadFormat()))}};
    for (Mode& m : modes) {
        m.replay.record(4096);
        m.replay.hold(false);
        m.rig.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the start
        m.replay.hold(true);
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int turn = 0; turn < 12; ++turn) {
            double perMs[2] = {};
            for (int k = 0; k < 2; ++k) {
                Mode& m = modes[(turn + k) % 2];
                const uint64_t packets0 = m.replay.taken.load();
                const double cpu0 = m.rig.streamCpuSeconds();
                m.replay.hold(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                m.replay.hold(true);
                const double cpu = m.rig.streamCpuSeconds() - cpu0;
                const double samples = static_cast<double>(m.replay.taken.load() - packets0) * m.perPacket;
                m.cpu += cpu;
                m.samples += samples;
                perMs[(turn + k) % 2] = samples > 0 ? cpu / samples : 0.0;
            }
            if (perMs[0] > 0) ratios.push_back(perMs[1] / perMs[0]);
        }
    }
    for (Mode& m : modes) m.replay.hold(false);
    std::sort(ratios.begin(), ratios.end());
    state.counters["single_cpu%_per_MSps"] = modes[0].samples > 0 ? 1e8 * modes[0].cpu / modes[0].samples : 0.0;
    state.counters["dual_cpu%_per_MSps"] = modes[1].samples > 0 ? 1e8 * modes[1].cpu / modes[1].samples : 0.0;
    state.counters["dual_over_single"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    (void)sched_setaffinity(0, sizeof before, &before);
}

BENCHMARK(BM_RspDuoPaired)
    ->Arg(6000000)
    ->Arg(8000000)
    ->Arg(8192000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void replayArgs(benchmark::internal::Benchmark* b) {
    for (int64_t fs : {6000000, 8000000, 8192000}) {
        for (int64_t kind : {0, 1, 2}) b->Args({kind, fs, 1});
    }
    for (int64_t kind : {0, 1, 2}) b->Args({kind, 6000000, 0});
}

BENCHMARK(BM_RspDuoReplay)->Apply(replayArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void duoArgs(benchmark::internal::Benchmark* b) {
    for (int64_t dual : {0, 1}) {
        for (int64_t fs : {6000000, 8000000, 8192000}) b->Args({dual, fs, 0});
    }
    b->Args({1, 6000000, 1});
    b->Args({1, 8192000, 1});
}

BENCHMARK(BM_RspDuoStream)->Apply(duoArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
