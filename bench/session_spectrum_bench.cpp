// Spectrum listeners on one receiver: the stream thread feeds every
// listener's session spectrum (its receiver engine and its coders) each
// block, as the shared receiver's fan-out does. Reports the stream thread's
// time per block, the CPU share of real time per listener, the listeners one
// core carries. The resident memory each added listener costs is the
// difference of two runs' peaks, one process each:
//   /usr/bin/time -f %M build/bench/session_spectrum_bench --benchmark_filter=listeners:1/ksps:2000
//   /usr/bin/time -f %M build/bench/session_spectrum_bench --benchmark_filter=listeners:100/ksps:2000
//
// Arguments: listeners, sample rate in kS/s. Settings: fft 1,024, 1,024
// bins, 25 fps, alpha 0.35, 0.5-dB steps; a tone over noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/spectrum/SessionSpectrum.h"

namespace {

constexpr int kBlock = 16384;

struct Block {
    std::vector<int16_t> i, q;
};

std::vector<Block> makeBlocks(double rate) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 60.0);
    std::vector<Block> blocks(8);
    double phase = 0;
    const double step = 2 * M_PI * (rate / 8.0) / rate;
    for (Block& b : blocks) {
        b.i.resize(kBlock);
        b.q.resize(kBlock);
        for (int n = 0; n < kBlock; ++n) {
            b.i[n] = static_cast<int16_t>(std::lround(3000 * std::cos(phase) + noise(rng)));
            b.q[n] = static_cast<int16_t>(std::lround(3000 * std::sin(phase) + noise(rng)));
            phase = std::fmod(phase + step, 2 * M_PI);
        }
    }
    return blocks;
}

void BM_SpectrumListeners(benchmark::State& state) {
    const int listeners = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1)) * 1e3;
    const std::vector<Block> blocks = makeBlocks(rate);
    std::vector<std::unique_ptr<sarv::SessionSpectrum>> spectra;
    sarv::SpectrumSettings s;
    s.bins = 1024;
    s.fft = 1024;
    s.fps = 25;
    for (int k = 0; k < listeners; ++k) {
        spectra.push_back(std::make_unique<sarv::SessionSpectrum>(0));
        spectra.back()->setRate(rate, 100e6);
        spectra.back()->configure(s);
    }
    std::vector<std::string> frames;
    // Warm-up: every engine made and a second of signal through each.
    for (int b = 0; b < static_cast<int>(rate / kBlock) + 1; ++b) {
        for (auto& sp : spectra) {
            frames.clear();
            sp->process(blocks[b % 8].i.data(), blocks[b % 8].q.data(), kBlock, 0, frames);
        }
    }
    size_t b = 0;
    int64_t made = 0;
    for (auto _ : state) {
        const Block& block = blocks[b++ % 8];
        for (auto& sp : spectra) {
            frames.clear();
            sp->process(block.i.data(), block.q.data(), kBlock, 0, frames);
            made += static_cast<int64_t>(frames.size());
        }
    }
    const double blockSeconds = kBlock / rate;
    state.counters["block_us"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_pct_per_listener"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockSeconds * listeners / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames_per_s_of_signal"] =
        static_cast<double>(made) / (static_cast<double>(state.iterations()) * blockSeconds * listeners);
}

}  // namespace

BENCHMARK(BM_SpectrumListeners)
    ->ArgNames({"listeners", "ksps"})
    ->ArgsProduct({{1, 10, 50, 100}, {2000, 10000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
