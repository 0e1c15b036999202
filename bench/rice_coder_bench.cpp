// Speed of the Rice coder on one 16,384-frame packet of residuals (32,768
// values), at the spreads a predictor leaves of receiver noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/RiceCoder.h"

namespace {

constexpr int kValues = 32'768;

std::vector<int32_t> residuals(double rms) {
    std::mt19937 gen(7);
    std::normal_distribution<double> nd(0.0, rms);
    std::vector<int32_t> r(kValues);
    for (int32_t& x : r) x = static_cast<int32_t>(std::lround(nd(gen)));
    return r;
}

// lanes: 0 scalar, 1 AVX2, 2 AVX-512 (as far as the processor has them).
bool takeLanes(benchmark::State& state, iqpush::RiceLanes& lanes) {
    lanes = static_cast<iqpush::RiceLanes>(state.range(1));
    if (lanes > iqpush::hostRiceLanes()) {
        state.SkipWithError("the processor lacks these vectors");
        return false;
    }
    return true;
}

void BM_RiceWrite(benchmark::State& state) {
    iqpush::RiceLanes lanes{};
    if (!takeLanes(state, lanes)) return;
    const auto r = residuals(static_cast<double>(state.range(0)));
    const int k = iqpush::riceParameter(r.data(), kValues);
    const uint64_t limit = 2 * static_cast<uint64_t>(kValues);
    std::vector<uint8_t> out(limit + 8);
    size_t written = 0;
    for (auto _ : state) {
        written = iqpush::writeRiceBelow(r.data(), kValues, k, limit, out.data(), lanes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(written);
    state.counters["values_per_s"] =
        benchmark::Counter(kValues * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RiceWrite)->ArgsProduct({{3, 12, 150, 2000}, {0, 1, 2}})->ArgNames({"rms", "lanes"});

void BM_RiceParameter(benchmark::State& state) {
    iqpush::RiceLanes lanes{};
    if (!takeLanes(state, lanes)) return;
    const auto r = residuals(150.0);
    for (auto _ : state) benchmark::DoNotOptimize(iqpush::riceParameter(r.data(), kValues, lanes));
    state.counters["values_per_s"] =
        benchmark::Counter(kValues * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RiceParameter)->ArgsProduct({{0}, {0, 1, 2}})->ArgNames({"", "lanes"});

}  // namespace

BENCHMARK_MAIN();
