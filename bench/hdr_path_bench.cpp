// The HDR down-conversion's cost per input sample: the filter bank at 6 MHz
// and the NCO path at 8 MHz, over blocks of 6048 samples and of the size a
// stream hands them (3 packets of 504 at 6 MHz, 4 at 8 MHz), where the
// per-block work shows. items/s is converter samples per second of one core;
// MS/s per core% follows from it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/device/rspdx/HdrFilterBank.h"
#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrShifter.h"
#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"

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

// The 16-bit filters alone at each width (0: 256-bit, 1: 512-bit), over
// the outputs of one stream block: the NCO path's first stage (1008 of 2016
// inputs) and second (504), the bank's (504 of 1512). items/s is outputs.
void BM_HdrFilterKernel(benchmark::State& state) {
    using namespace zovizid::device::rspdx;
    const auto widths = hdrWidths();
    const auto width = static_cast<size_t>(state.range(1));
    if (zovizid::dsp::avx2Kernels() == nullptr || width >= widths.size()) {
        state.SkipWithError("width not run by this processor");
        return;
    }
    setHdrWidthOverride(&widths[width]);
    const HdrFullTaps& second = hdrSecondStageTaps(3);
    const HdrFullTaps& bank = hdrBankTaps(3);
    const struct {
        const int32_t* taps;
        uint32_t nTaps, nOut, stride;
    } stages[] = {{kHdrFirstStage, kHdrFirstStageTaps, 1008, 2},
                  {second.taps, second.count, 504, 2},
                  {bank.taps, bank.count, 504, 3}};
    const auto& st = stages[state.range(0)];
    std::vector<int16_t> x(st.stride * st.nOut + st.nTaps + 1);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<int16_t>(8000.0 * std::cos(0.1 * n));
    std::vector<int32_t> out(st.nOut), planes(3 * (st.nOut + st.nTaps / 3 + kHdrPlanePad));
    for (auto _ : state) {
        if (st.stride == 2) {
            hdrFirDecimate2(x.data(), st.nOut, st.taps, st.nTaps, out.data());
        } else {
            hdrFirDecimate3(x.data(), st.nOut, st.taps, st.nTaps, planes.data(), out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    setHdrWidthOverride(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * st.nOut);
}

BENCHMARK(BM_HdrFilterBank6MHz)->Arg(kBlock)->Arg(1512);
BENCHMARK(BM_HdrNco8MHz)->Arg(kBlock)->Arg(2016);
BENCHMARK(BM_HdrFilterKernel)->ArgNames({"stage", "width"})->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
