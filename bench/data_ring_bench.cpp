// Cost of publishing one IQ block through the shared data ring: the copy of
// both planes into the slot and the semaphore hand-over, with the client's
// take-and-give-back done inline so the ring never fills.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/ipc/DataRing.h"
#include "core/ipc/RingSlots.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"

namespace {

namespace shm = zovizid::platform::web_shm;

void BM_DataRingWrite(benchmark::State& state) {
    const auto samples = static_cast<uint32_t>(state.range(0));
    auto region = shm::create("bench\\DataRing", zovizid::ipc::kDataRegionBytes, nullptr);
    auto freeSlots = shm::Semaphore::createLocal(8, 8);
    auto filledSlots = shm::Semaphore::createLocal(0, 8);
    zovizid::ipc::DataRing ring(region->data(), freeSlots.get(), filledSlots.get(), nullptr);
    std::vector<int16_t> i(samples, 3), q(samples, -3);
    zovizid_api_StreamCbParamsT params{};
    params.numSamples = samples;
    for (auto _ : state) {
        bool published = ring.write(i.data(), q.data(), params, 0, true);
        benchmark::DoNotOptimize(published);
        filledSlots->wait(0);
        freeSlots->post(1, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * samples * 2 * sizeof(int16_t));
}
BENCHMARK(BM_DataRingWrite)->Arg(504)->Arg(2016)->Arg(16128);

}  // namespace
