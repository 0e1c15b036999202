// The shared channel stage of one tuner at 10 MS/s: the one float conversion
// of each block and the forward transforms of its banks. "load_pct" is the
// share of one core the stage takes at the tuner's real rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "server/chan/ChanStage.h"

namespace {

constexpr double kRate = 10'000'000.0;
constexpr unsigned kBlock = 65'536;

struct NoListener final : sarv::ChanStage::Listener {
    int64_t blocks = 0;
    void onBlock(sarv::ChanStage::Bank&, int64_t) override { ++blocks; }
    bool usesBlocks(const sarv::ChanStage::Bank&) const override { return true; }
};

std::vector<short> noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 2000.0);
    std::vector<short> v(kBlock);
    for (short& s : v) s = static_cast<short>(std::lround(n(rng)));
    return v;
}

// range(0) banks, each of a different slot count, one listener each.
void BM_StageFeed(benchmark::State& state) {
    static const int64_t kSlots[] = {100, 50, 40, 25, 20, 16, 10, 8};
    sarv::ChanStage stage;
    NoListener listener;
    std::vector<sarv::ChanStage::Bank*> banks;
    for (int b = 0; b < state.range(0); ++b) {
        sarv::ChanStage::Bank* bank = stage.makeBank(&listener, kSlots[b], sarv::ChanStage::kCoarseBins, kRate);
        if (bank == nullptr) {
            state.SkipWithError("bank refused");
            return;
        }
        banks.push_back(bank);
    }
    const std::vector<short> i = noise(1), q = noise(2);
    for (auto _ : state) stage.feed(i.data(), q.data(), kBlock);
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["load_pct"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (sarv::ChanStage::Bank* bank : banks) stage.releaseBank(&listener, bank);
}
BENCHMARK(BM_StageFeed)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace
