// The driver's stream path of each ZUD model: the emulated receiver on the
// emulated bus, the service and the client's callback doing nothing.
// Reports the CPU of the driver's "stream" thread per MS/s delivered, at the
// rates of the stream formats (2 MS/s: 252 samples a packet; 8: 504 of 12
// bits; 10: 504 of 8 bits), with the emulator unpaced (as fast as the path
// takes the packets) or paced at the rate the driver programmed:
//   zud_models_bench --benchmark_filter=BM_ZudStream
// and the RSPdx's stream path with HDR reception against its normal path at
// the same converter rates (HDR at 1 MHz, delivering a quarter or a third):
//   zud_models_bench --benchmark_filter=BM_RspdxHdr
// Unpaced, the emulator limits the rate, so the two modes run at different
// loads; rspdx_bench's BM_RspdxReplay compares them like for like.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "StreamBench.h"
#include "sim/SimUsb.h"
#include "sim/ZudReceiver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kModels[] = {"RSP1A", "RSP1B", "RSP2", "RSPdx"};

struct Counter {
    std::atomic<uint64_t> samples{0};
    static void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned n, unsigned, void* context) {
        static_cast<Counter*>(context)->samples.fetch_add(n, std::memory_order_relaxed);
    }
};

// One measured window past the start: each thread's CPU as counters, with
// the rate delivered ("MSps") and the rate the converter sent at.
struct Rates {
    double msps = 0, converterMsps = 0;
};

template <typename Receiver>
Rates measureWindow(benchmark::State& state, const Counter& counter, Receiver& receiver) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
    const auto before = stream_bench::threadTicks();
    const uint64_t samplesBefore = counter.samples.load();
    const uint64_t packetsBefore = receiver.packetsSent();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = stream_bench::threadTicks();
    stream_bench::addCpuCounters(state, before, after, seconds);
    Rates rates;
    rates.msps = static_cast<double>(counter.samples.load() - samplesBefore) / seconds / 1e6;
    rates.converterMsps = static_cast<double>(receiver.packetsSent() - packetsBefore) *
                          vs_sim::simSamplesPerPacket(receiver.payloadFormat()) / seconds / 1e6;
    state.counters["MSps"] = rates.msps;
    return rates;
}

// The stream thread's CPU per MS/s of `msps`, as counter `name`.
void addStreamPerMsps(benchmark::State& state, const char* name, double msps) {
    const auto stream = state.counters.find("cpu% stream");
    if (stream != state.counters.end() && msps > 0.0) state.counters[name] = stream->second.value / msps;
}

// Args: model index, sample rate (Hz), paced (0 or 1).
void BM_ZudStream(benchmark::State& state) {
    const char* model = kModels[state.range(0)];
    state.SetLabel(std::string(model) + (state.range(2) ? " paced" : " unpaced"));
    vs_sim::SimBus bus(state.range(2) ? 1.0 : 0.0);
    vs_sim::SimEnumerator usb(bus);
    auto receiver = bus.plug(model, "6000AB0001", false);
    Counter counter;
    stream_bench::StreamingService service(&usb);
    const std::string failure =
        service.start(static_cast<double>(state.range(1)), {&Counter::onStream, nullptr, nullptr}, &counter);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        const Rates rates = measureWindow(state, counter, *receiver);
        state.counters["programmed_MSps"] = receiver->programmedSampleRateHz() / 1e6;
        addStreamPerMsps(state, "stream_cpu%_per_MSps", rates.msps);
    }
}

void zudArgs(benchmark::internal::Benchmark* b) {
    for (int64_t model = 0; model < 4; ++model) {
        for (int64_t fs : {2000000, 8000000, 10000000}) b->Args({model, fs, 0});
    }
    for (int64_t model = 0; model < 4; ++model) b->Args({model, 10000000, 1});
}

BENCHMARK(BM_ZudStream)->Apply(zudArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Args: converter rate (Hz), HDR (0 or 1), paced (0 or 1). The figure to
// compare is the stream thread's CPU per MS/s of the converter rate, since
// HDR delivers 2 or 2.5 MS/s whatever the converter runs at.
void BM_RspdxHdr(benchmark::State& state) {
    const bool hdr = state.range(1) != 0;
    state.SetLabel(std::string(hdr ? "HDR" : "normal") + (state.range(2) ? " paced" : " unpaced"));
    vs_sim::SimBus bus(state.range(2) ? 1.0 : 0.0);
    vs_sim::SimEnumerator usb(bus);
    auto receiver = bus.plug("RSPdx", "6000AB0001", false);
    vs_sim::SimSignal signal;
    signal.hdrToneHz = 1010000;
    receiver->setSignal(signal);
    Counter counter;
    stream_bench::StreamingService service(&usb);
    const std::string failure = service.start(
        static_cast<double>(state.range(0)), {&Counter::onStream, nullptr, nullptr}, &counter,
        [hdr](zovizid_api_DeviceParamsT* params) {
            params->rxChannelA->tunerParams.rfFreq.rfHz = hdr ? 1e6 : 100e6;
            params->devParams->rspDxParams.hdrEnable = hdr ? 1 : 0;
            params->rxChannelA->rspDxTunerParams.hdrBw = 0;
        });
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // The converter samples behind each delivered one. Counted from what
    // reached the client, not from what the emulator sent: unpaced, a stream
    // thread held off its processor lets the transfer ring overflow, and
    // packets it never processed would then be counted as its work.
    const double perDelivered = hdr ? (state.range(0) == 6000000 ? 3.0 : 4.0) : 1.0;
    for (auto _ : state) {
        const Rates rates = measureWindow(state, counter, *receiver);
        const double processed = rates.msps * perDelivered;
        state.counters["converter_MSps"] = processed;
        state.counters["sent_MSps"] = rates.converterMsps;
        addStreamPerMsps(state, "stream_cpu%_per_converter_MSps", processed);
    }
}

void hdrArgs(benchmark::internal::Benchmark* b) {
    for (int64_t fs : {6000000, 8000000, 10000000}) {
        for (int64_t hdr : {0, 1}) b->Args({fs, hdr, 0});
    }
    for (int64_t hdr : {0, 1}) b->Args({8000000, hdr, 1});
}

BENCHMARK(BM_RspdxHdr)->Apply(hdrArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
