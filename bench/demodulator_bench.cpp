// Demodulating receiver engines: how many keep up per core, per mode, at
// 2 MS/s (spectrum off) and at 10 MS/s, and the memory each one adds. The
// "receivers_per_core" counter is seconds of signal demodulated per CPU
// second.
#include "sdrdsp/rx/ReceiverApi.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 16384;

// Noise with a narrow-FM carrier at the tuned frequency (+25 kHz offset).
std::vector<std::int16_t> makeSignal(double rate, std::size_t count) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 200.0);
    std::vector<std::int16_t> iq(2 * count);
    double phase = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / rate;
        phase += 2.0 * std::numbers::pi * (25000.0 + 3000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t)) / rate;
        iq[2 * k] = static_cast<std::int16_t>(std::lround(4000.0 * std::cos(phase) + g(rng)));
        iq[2 * k + 1] = static_cast<std::int16_t>(std::lround(4000.0 * std::sin(phase) + g(rng)));
    }
    return iq;
}

sdrdsp_rx_engine* demodulatingEngine(double rate, unsigned mode) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    sdrdsp_rx_set_sample_rate(rx, rate);
    sdrdsp_rx_set_frequency(rx, 145e6, 25000.0);
    sdrdsp_rx_set_spectrum(rx, 1024, 0.0f, 0.4f);
    sdrdsp_rx_set_mode(rx, mode);
    return rx;
}

void runMode(benchmark::State& state, double rate) {
    const unsigned mode = static_cast<unsigned>(state.range(0));
    static std::vector<std::int16_t> signal2 = makeSignal(2e6, static_cast<std::size_t>(kBlock) * 32);
    static std::vector<std::int16_t> signal10 = makeSignal(10e6, static_cast<std::size_t>(kBlock) * 32);
    const std::vector<std::int16_t>& s = rate < 5e6 ? signal2 : signal10;
    sdrdsp_rx_engine* rx = demodulatingEngine(rate, mode);
    std::vector<float> audio(2 * 96000);
    const std::size_t blocks = s.size() / (2 * kBlock);
    std::size_t at = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        sdrdsp_rx_feed_iq16_interleaved(rx, s.data() + 2 * at * kBlock, kBlock);
        // A listener drains the audio as it comes.
        sdrdsp_rx_read_audio_stereo_f32(rx, audio.data(), sdrdsp_rx_audio_available(rx));
        at = (at + 1) % blocks;
        samples += kBlock;
    }
    state.counters["receivers_per_core"] = benchmark::Counter(static_cast<double>(samples) / rate, benchmark::Counter::kIsRate);
    sdrdsp_rx_destroy(rx);
}

void BM_Demodulate2MSps(benchmark::State& state) { runMode(state, 2e6); }
void BM_Demodulate10MSps(benchmark::State& state) { runMode(state, 10e6); }

// Modes: 0 AM, 1 NFM, 3 USB, 4 LSB, 5 CW, 6 IQ.
BENCHMARK(BM_Demodulate2MSps)->ArgName("mode")->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(5)->Arg(6);
BENCHMARK(BM_Demodulate10MSps)->ArgName("mode")->Arg(0)->Arg(1)->Arg(3)->Arg(6);

long residentKiB() {
    long pages = 0;
    long resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

// Resident memory that one more demodulating NFM receiver adds once it has
// run (rings, chain, work arrays), over 16 engines.
void BM_MemoryPerReceiver(benchmark::State& state) {
    static std::vector<std::int16_t> signal = makeSignal(2e6, kBlock);
    double perEngine = 0.0;
    for (auto _ : state) {
        const long before = residentKiB();
        std::vector<sdrdsp_rx_engine*> engines;
        for (int k = 0; k < 16; ++k) {
            engines.push_back(demodulatingEngine(2e6, 1));
            sdrdsp_rx_feed_iq16_interleaved(engines.back(), signal.data(), kBlock);
        }
        perEngine = static_cast<double>(residentKiB() - before) / 16.0;
        for (sdrdsp_rx_engine* rx : engines) {
            sdrdsp_rx_destroy(rx);
        }
    }
    state.counters["KiB_per_receiver"] = perEngine;
}
BENCHMARK(BM_MemoryPerReceiver)->Iterations(1);

}  // namespace
