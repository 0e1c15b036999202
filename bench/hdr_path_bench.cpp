// The HDR down-conversion's cost per input sample: the filter bank at 6 MHz
// and the NCO path at 8 MHz, over blocks of 6048 samples and of the size a
// stream hands them (3 packets of 504 at 6 MHz, 4 at 8 MHz), where the
// per-block work shows. items/s is converter samples per second of one core;
// MS/s per core% follows from it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/device/rspdx/HdrFilterBank.h"
#include "core/device/rspdx/HdrShifter.h"

namespace {

constexpr uint32_t kBlock = 6048;  // 12 packets of 504 samples

std::vector<int16_t> tone(double hz, double rateHz) {
    std::vector<int16_t> x(kBlock);
    for (uint32_t n = 0; n < kBlock; ++n)
        x[n] = static_cast<int16_t>(8000.0 * std::cos(6.283185307 * hz * n / rateHz));
    return x;
}

void BM_HdrFilterBank6MHz(benchmark::State& state) {
    zovizid::device::rspdx::HdrFilterBank bank;
    bank.select(1125000);
    const std::vector<int16_t> x = tone(1135000, 6e6);
    const auto block = static_cast<uint32_t>(state.range(0));
    std::vector<int16_t> i(kBlock), q(kBlock);
    for (auto _ : state) {
        i = x;
        benchmark::DoNotOptimize(bank.process(i.data(), block, 0, i.data(), q.data()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}

void BM_HdrNco8MHz(benchmark::State& state) {
    zovizid::device::rspdx::HdrShifter shifter;
    shifter.reset(1000000, 8e6);
    const std::vector<int16_t> x = tone(1010000, 8e6);
    const auto block = static_cast<uint32_t>(state.range(0));
    std::vector<int16_t> i(kBlock), q(kBlock);
    for (auto _ : state) {
        i = x;
        benchmark::DoNotOptimize(shifter.process(i.data(), block, 0, i.data(), q.data()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}

BENCHMARK(BM_HdrFilterBank6MHz)->Arg(kBlock)->Arg(1512);
BENCHMARK(BM_HdrNco8MHz)->Arg(kBlock)->Arg(2016);

}  // namespace
