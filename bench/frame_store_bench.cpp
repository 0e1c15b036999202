// A tuner's frame store: the writer's append of a block, once per block for
// all the tuner's listeners, and a listener's copy of a pass's frames out of
// it, against a plain copy of as many frames (what a codec worker did to
// take them from its own input ring).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/FrameStore.h"

namespace {

constexpr uint64_t kPassFrames = 16'384;
constexpr uint64_t kBlockFrames = 8'064;  // an RSP1A's block at 10 MS/s

void BM_FrameStoreAppend(benchmark::State& state) {
    iqpush::FrameStore store;
    store.reserve(524'288);
    std::vector<int16_t> i(kBlockFrames, 3), q(kBlockFrames, -5);
    for (auto _ : state) {
        store.append(i.data(), q.data(), kBlockFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockFrames));
}
BENCHMARK(BM_FrameStoreAppend);

void BM_FrameStoreCopyOut(benchmark::State& state) {
    iqpush::FrameStore store;
    store.reserve(524'288);
    std::vector<int16_t> i(kBlockFrames, 3), q(kBlockFrames, -5);
    while (store.end() < 524'288) store.append(i.data(), q.data(), kBlockFrames);
    std::vector<int16_t> dst(2 * kPassFrames);
    uint64_t from = store.end() - 400'000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.copyOut(from, kPassFrames, dst.data()));
        benchmark::ClobberMemory();
        from = from + kPassFrames < store.end() ? from + kPassFrames : store.end() - 400'000;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassFrames));
}
BENCHMARK(BM_FrameStoreCopyOut);

// The plain copy a worker made of as many frames out of its own ring.
void BM_RingCopy(benchmark::State& state) {
    std::vector<int16_t> ring(2 * 524'288, 7), dst(2 * kPassFrames);
    size_t from = 0;
    for (auto _ : state) {
        std::memcpy(dst.data(), ring.data() + 2 * from, kPassFrames * 2 * sizeof(int16_t));
        benchmark::ClobberMemory();
        from = (from + kPassFrames) % (524'288 - kPassFrames);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassFrames));
}
BENCHMARK(BM_RingCopy);

}  // namespace
