// CPU of each thread while one receiver streams through the service and the
// API. Needs a receiver: run it under the emulated libusb, e.g.
//   VS_FAKE_USB=RSP1A:1000AB1234 VS_FAKE_USB_SPEED=1 LD_PRELOAD=<build>/fake-libusb/libusb-1.0.so.0 <build>/bench/service_threads_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "StreamBench.h"
#include "core/platform/usb/LibusbEnumerator.h"

namespace {

using namespace zovizid;

// Running total over all callbacks, never reset, so a rate comes from the difference between two
// reads.
std::atomic<uint64_t> samples{0};

void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned numSamples, unsigned, void*) {
    // Relaxed order is enough: the counter publishes no other data, and the reader needs just the
    // number.
    samples.fetch_add(numSamples, std::memory_order_relaxed);
}

void BM_StreamThreadsCpu(benchmark::State& state) {
    auto usb = platform::makeLibusbEnumerator();
    stream_bench::StreamingService service(usb.get());
    // An empty string means the stream started; otherwise the text says what failed and becomes
    // part of the skip message.
    const std::string failure = service.start(static_cast<double>(state.range(0)), {&onStream, nullptr, nullptr}, nullptr);
    if (!failure.empty()) {
        state.SkipWithError((failure + " (run under the emulated libusb)").c_str());
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
        const auto before = stream_bench::threadTicks();
        const uint64_t samplesBefore = samples.load();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // The measured time, not the nominal 3 s, is the divisor, because a sleep can overrun:
        // 30,300,000 samples in 3.03 s still give 10 MSps.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto after = stream_bench::threadTicks();
        state.counters["MSps"] = static_cast<double>(samples.load() - samplesBefore) / seconds / 1e6;
        stream_bench::addCpuCounters(state, before, after, seconds);
    }
}

// One iteration lasts about 3.5 s, and a further one would overwrite the MSps counter rather than
// average it.
BENCHMARK(BM_StreamThreadsCpu)->Arg(10000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
