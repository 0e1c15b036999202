// The spectrum frame coder: bytes per frame and time per frame, for 1,024
// and 8,192 bins, both steps, key frames against inter frames, on a tone
// over averaged noise and on a slowly drifting noise floor.
//
// Arguments: bins, fine step (0/1), key interval (1 = every frame a key
// frame, 100 = mostly inter frames), signal (0 tone over noise, 1 drifting floor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "server/spectrum/SpectrumCoder.h"

namespace {

// 64 rows that follow each other as an averaged spectrum's would.
std::vector<std::vector<float>> makeRows(int bins, int signal) {
    std::mt19937 rng(11);
    std::normal_distribution<float> jitter(0.0f, 0.7f);  // averaged noise, alpha 0.35
    std::vector<std::vector<float>> rows(64, std::vector<float>(bins));
    std::vector<float> shape(bins);
    for (int i = 0; i < bins; ++i) shape[i] = -95.0f + 2.0f * std::cos(6.2832f * i / bins);  // the filter's roll-off
    for (int r = 0; r < 64; ++r) {
        const float drift = signal == 1 ? 4.0f * std::sin(r * 0.05f) : 0.0f;
        for (int i = 0; i < bins; ++i) rows[r][i] = shape[i] + drift + jitter(rng);
        if (signal == 0) {
            const int tone = bins / 4;
            rows[r][tone] = -35.0f + jitter(rng);
            rows[r][tone - 1] = rows[r][tone + 1] = -60.0f + jitter(rng);
        }
    }
    return rows;
}

void BM_SpectrumCoder(benchmark::State& state) {
    const int bins = static_cast<int>(state.range(0));
    const bool fine = state.range(1) != 0;
    const int keyInterval = static_cast<int>(state.range(2));
    const auto rows = makeRows(bins, static_cast<int>(state.range(3)));
    sarv::SpectrumCoder coder;
    coder.setup(fine, keyInterval);
    std::string out;
    size_t r = 0;
    double bytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        coder.encode(0x20, rows[r].data(), bins, 0, out, 1e8, 2e6);
        benchmark::DoNotOptimize(out.data());
        bytes += static_cast<double>(out.size());
        frames += 1;
        r = (r + 1) % rows.size();
    }
    state.counters["bytes_per_frame"] = bytes / static_cast<double>(frames);
    state.counters["bits_per_bin"] = 8.0 * bytes / static_cast<double>(frames) / bins;
    state.SetItemsProcessed(frames);
}

}  // namespace

BENCHMARK(BM_SpectrumCoder)
    ->ArgNames({"bins", "fine", "key_interval", "drift"})
    ->ArgsProduct({{1024, 8192}, {0, 1}, {1, 100}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
