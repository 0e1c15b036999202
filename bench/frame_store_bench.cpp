// A tuner's frame store: the writer's append of a block, once per block for
// all the tuner's listeners, and a listener's copy of a pass's frames out of
// it, against a plain copy of as many frames (what a codec worker did to
// take them from its own input ring); and a listener's packet taken for a
// lossy margin as a copy, a scan and a shift into the coder's copy, against
// the one pass that scans the frames where they lie while it writes that
// copy shifted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/FrameStore.h"
#include "codec/Quantiser.h"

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

// A store of 524,288 frames of noise-like values, read a packet at a time
// from 400,000 frames behind its end on.
struct PacketReads {
    iqpush::FrameStore store;
    std::vector<int16_t> values = std::vector<int16_t>(2 * kPassFrames);
    std::vector<int16_t> coded = std::vector<int16_t>(2 * kPassFrames);
    uint64_t from = 0;
    PacketReads() {
        store.reserve(524'288);
        std::vector<int16_t> i(kBlockFrames), q(kBlockFrames);
        for (uint64_t k = 0; k < kBlockFrames; ++k) {
            i[k] = static_cast<int16_t>((k * 2654435761u) >> 20);
            q[k] = static_cast<int16_t>((k * 40503u) >> 4);
        }
        while (store.end() < 524'288) store.append(i.data(), q.data(), kBlockFrames);
        from = store.end() - 400'000;
    }
    void next() { from = from + kPassFrames < store.end() ? from + kPassFrames : store.end() - 400'000; }
};

constexpr int kShift = 5;  // a packet's shift at a margin

void BM_PacketCopyScanShift(benchmark::State& state) {
    PacketReads r;
    const int n = 2 * static_cast<int>(kPassFrames);
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.store.copyOut(r.from, kPassFrames, r.values.data()));
        benchmark::DoNotOptimize(iqpush::scan16(r.values.data(), n, r.values[0]));
        iqpush::shiftDown16(r.values.data(), r.coded.data(), n, kShift);
        benchmark::ClobberMemory();
        r.next();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassFrames));
}
BENCHMARK(BM_PacketCopyScanShift);

void BM_PacketScanShiftInPlace(benchmark::State& state) {
    PacketReads r;
    for (auto _ : state) {
        iqpush::ValueScan scan;
        int16_t first = 0;
        benchmark::DoNotOptimize(r.store.readInPlace(r.from, kPassFrames, [&](const int16_t* v, uint64_t frames,
                                                                              uint64_t offset) {
            if (offset == 0) first = v[0];
            scan.add(iqpush::scanShift16(v, r.coded.data() + 2 * offset, static_cast<int>(2 * frames), first, kShift));
        }));
        benchmark::DoNotOptimize(scan);
        benchmark::ClobberMemory();
        r.next();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassFrames));
}
BENCHMARK(BM_PacketScanShiftInPlace);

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
