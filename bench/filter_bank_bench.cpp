// Filter bank costs: the shared forward stage against raw PFFFT, channels
// per core, and the mixed-radix FFT against PFFFT per point.
#include "sdrdsp/chan/BankChannel.h"
#include "sdrdsp/chan/FilterBank.h"
#include "sdrdsp/chan/MixedRadixFft.h"

#include <benchmark/benchmark.h>
#include <pffft.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using sdrdsp_chan::BankChannel;
using sdrdsp_chan::FilterBank;
using sdrdsp_chan::MixedRadixFft;

std::vector<float> noise(std::size_t complexCount) {
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    std::vector<float> x(2 * complexCount);
    for (float& v : x) {
        v = normal(rng);
    }
    return x;
}

// PFFFT forward transform of n points with a work area, in PFFFT's internal
// order or in natural order.
void runPffftForward(benchmark::State& state, bool ordered) {
    const int n = static_cast<int>(state.range(0));
    PFFFT_Setup* setup = pffft_new_setup(n, PFFFT_COMPLEX);
    auto* in = static_cast<float*>(pffft_aligned_malloc(static_cast<std::size_t>(n) * 8));
    auto* out = static_cast<float*>(pffft_aligned_malloc(static_cast<std::size_t>(n) * 8));
    auto* work = static_cast<float*>(pffft_aligned_malloc(static_cast<std::size_t>(n) * 8));
    const auto x = noise(static_cast<std::size_t>(n));
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        if (ordered) {
            pffft_transform_ordered(setup, in, out, work, PFFFT_FORWARD);
        } else {
            pffft_transform(setup, in, out, work, PFFFT_FORWARD);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    pffft_aligned_free(work);
    pffft_aligned_free(out);
    pffft_aligned_free(in);
    pffft_destroy_setup(setup);
}

// Raw PFFFT forward transform, internal order.
void BM_PffftForward(benchmark::State& state) { runPffftForward(state, false); }

// The bank's whole forward stage per block: the new samples copied in, the
// transform, the overlap kept.
void BM_BankForwardStage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FilterBank bank;
    if (!bank.setupFft(n, 1.0e6)) {
        state.SkipWithError("setup refused");
        return;
    }
    const auto x = noise(static_cast<std::size_t>(bank.hop()));
    for (auto _ : state) {
        bank.append(x.data(), bank.hop());
        bank.forward();
        bank.nextBlock();
        bank.shiftOverlap();
        benchmark::DoNotOptimize(bank.spectrum());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Channels of 128 bins on a 10 MS/s input: the bank's forward stage once per
// block and `channels` taps per block. Reports how many channels one core
// keeps up with in real time.
void BM_ChannelsPerCore(benchmark::State& state) {
    const double inRate = 10.0e6;
    const auto decimation = static_cast<std::int64_t>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const bool pffft = state.range(2) != 0;
    FilterBank bank;
    if (!bank.configure(decimation, 128, inRate)) {
        state.SkipWithError("configure refused");
        return;
    }
    std::vector<BankChannel> taps(static_cast<std::size_t>(channels));
    const double span = inRate - bank.slotRate();
    for (int i = 0; i < channels; ++i) {
        // Offsets off the bin grid, so every tap runs its residual rotator.
        const double offset = -span / 2 + span * (i + 0.5) / channels + 37.0;
        taps[static_cast<std::size_t>(i)].setUsePffft(pffft);
        if (taps[static_cast<std::size_t>(i)].retune(bank, 0, offset) != BankChannel::kRebuilt) {
            state.SkipWithError("retune refused");
            return;
        }
    }
    const auto x = noise(static_cast<std::size_t>(bank.hop()));
    std::vector<float> out(2 * 128);
    for (auto _ : state) {
        bank.append(x.data(), bank.hop());
        bank.forward();
        for (auto& tap : taps) {
            tap.process(bank, bank.blockIndex(), out.data());
        }
        bank.nextBlock();
        bank.shiftOverlap();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["N"] = bank.fftSize();
    // Blocks per second of input; a core keeps up while blocks · time per
    // block stays below one second.
    const double blocksPerSecond = inRate / bank.hop();
    // Channels one core runs in real time, the shared forward stage included:
    // channels / (blocks per second · seconds per block).
    state.counters["channels_per_core"] =
        benchmark::Counter(channels * static_cast<double>(state.iterations()) / blocksPerSecond,
                           benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(channels));
}

// The channels' share of a block alone (gather, inverse, residual rotator),
// the forward transform done once outside the loop: a session's fine bank at
// 10 MS/s (100 slots of 512 bins, N 51200), channels at level 2 spread over
// the middle 80 % of the band off the bin grid, as pages' 12 kHz channels are.
void BM_ChannelBlocks(benchmark::State& state) {
    const double inRate = 10.0e6;
    const int channels = static_cast<int>(state.range(0));
    FilterBank bank;
    if (!bank.configure(100, 512, inRate)) {
        state.SkipWithError("configure refused");
        return;
    }
    const auto x = noise(static_cast<std::size_t>(bank.hop()));
    bank.append(x.data(), bank.hop());
    bank.forward();
    std::vector<BankChannel> taps(static_cast<std::size_t>(channels));
    const double span = 0.8 * inRate;
    for (int i = 0; i < channels; ++i) {
        const double offset = -span / 2 + span * (i + 0.5) / channels + 37.0 * i;
        if (taps[static_cast<std::size_t>(i)].retune(bank, 2, offset) != BankChannel::kRebuilt) {
            state.SkipWithError("retune refused");
            return;
        }
    }
    std::vector<float> out(2 * static_cast<std::size_t>(taps[0].size()));
    std::int64_t block = 0;
    for (auto _ : state) {
        for (auto& tap : taps) {
            tap.process(bank, block, out.data());
        }
        ++block;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["N"] = bank.fftSize();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(channels));
}

void BM_MixedRadixForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    MixedRadixFft fft;
    fft.plan(n, false);
    const auto x = noise(static_cast<std::size_t>(n));
    std::vector<float> out(x.size());
    std::vector<float> scratch(x.size());
    for (auto _ : state) {
        fft.execute(x.data(), out.data(), scratch.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// PFFFT ordered, as a fair rival of a natural-order transform.
void BM_PffftForwardOrdered(benchmark::State& state) { runPffftForward(state, true); }

}  // namespace

BENCHMARK(BM_PffftForward)->Arg(2560)->Arg(10240)->Arg(20480)->Arg(65536);
BENCHMARK(BM_BankForwardStage)->Arg(2560)->Arg(10240)->Arg(20480)->Arg(51200)->Arg(65536);
// Decimation 80 (slot 125 kHz, N 10240) and 50 (200 kHz, N 6400); own PFFFT
// inverse and mixed-radix inverse.
BENCHMARK(BM_ChannelsPerCore)->Args({80, 256, 1})->Args({80, 256, 0})->Args({50, 256, 1});
BENCHMARK(BM_ChannelBlocks)->Arg(33)->Arg(132);
BENCHMARK(BM_MixedRadixForward)->Arg(128)->Arg(1024)->Arg(2560)->Arg(4096)->Arg(20480)->Arg(65536);
BENCHMARK(BM_PffftForwardOrdered)->Arg(128)->Arg(1024)->Arg(2560)->Arg(4096)->Arg(20480)->Arg(65536);
