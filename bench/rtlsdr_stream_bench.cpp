// The RTL-SDR stream thread's work per block at 3.2 MS/s: the block taken
// out of the receive ring (and put in by the completions), the bytes turned
// into int16 I/Q, the software AGC's level measurement and the decimation
// by 4 in each filter mode. Counters: "ns_per_sample", and "core_pct_3M2",
// the share of one core the work takes at 3,200,000 samples a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/device/common/ByteRing.h"
#include "core/device/rtlsdr/IqConvert.h"
#include "core/device/rtlsdr/LevelMeter.h"
#include "core/dsp/Decimator.h"

namespace {

using zovizid::device::common::ByteRing;
using zovizid::device::rtlsdr::LevelMeter;

constexpr uint32_t kSamples = 8064;
constexpr size_t kBlockBytes = 2 * kSamples;
constexpr double kRateHz = 3.2e6;

// A tone over noise, as a dongle would send it.
std::vector<uint8_t> dongleBytes(size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; k += 2) {
        const double phase = 0.01 * static_cast<double>(k);
        out[k] = static_cast<uint8_t>(std::lround(127.5 + 60.0 * std::cos(phase) + noise(rng)));
        out[k + 1] = static_cast<uint8_t>(std::lround(127.5 + 60.0 * std::sin(phase) + noise(rng)));
    }
    return out;
}

void setCounters(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * kSamples;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_pct_3M2"] = benchmark::Counter(samples * 1e-9 / (kRateHz * 1e-9 * 100.0),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// decimationMode < 0: no decimation.
void streamBlock(benchmark::State& state) {
    const int decimationMode = static_cast<int>(state.range(0));
    const std::vector<uint8_t> input = dongleBytes(kBlockBytes);
    ByteRing ring(4 * 1024 * 1024, 2);
    std::vector<uint8_t> raw(kBlockBytes);
    std::vector<int16_t> i(16128), q(16128);
    LevelMeter meter;
    zovizid::dsp::Decimator decimator;
    decimator.reset();
    if (decimationMode >= 0) {
        decimator.params = zovizid::dsp::decimationParams(true, 4, static_cast<uint8_t>(decimationMode));
    }
    const zovizid::dsp::IqPlanes planes{i.data(), q.data(), i.size(), q.size()};
    uint32_t generation = 0;
    for (auto _ : state) {
        ring.push(input.data(), input.size());
        ring.take(raw.data(), kBlockBytes, ByteRing::Clock::now(), &generation, [] { return false; });
        zovizid::device::rtlsdr::convertIq(raw.data(), kSamples, i.data(), q.data());
        benchmark::DoNotOptimize(meter.measure(raw.data(), kSamples, kRateHz));
        if (decimator.params.enable != 0) decimator.process(planes, kSamples, false, false);
        benchmark::DoNotOptimize(i.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void convertOnly(benchmark::State& state) {
    const std::vector<uint8_t> input = dongleBytes(kBlockBytes);
    std::vector<int16_t> i(kSamples), q(kSamples);
    for (auto _ : state) {
        zovizid::device::rtlsdr::convertIq(input.data(), kSamples, i.data(), q.data());
        benchmark::DoNotOptimize(i.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void measureOnly(benchmark::State& state) {
    const std::vector<uint8_t> input = dongleBytes(kBlockBytes);
    for (auto _ : state) benchmark::DoNotOptimize(zovizid::device::rtlsdr::measureBytes(input.data(), kBlockBytes));
    setCounters(state);
}

}  // namespace

BENCHMARK(streamBlock)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->ArgName("decimation_mode");
BENCHMARK(convertOnly);
BENCHMARK(measureOnly);
