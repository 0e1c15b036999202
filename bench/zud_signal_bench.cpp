// The emulated ZUD receiver's own cost of making its stream (tone over
// noise), per sample: it must stay well under the 100 ns a sample that a
// 10 MS/s stream leaves, or the emulator, not the driver, falls behind.
//   zud_signal_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/ZudReceiver.h"

namespace {

void BM_ZudSignal(benchmark::State& state) {
    const vs_sim::ZudModel* model = vs_sim::findZudModel("RSP1A");
    if (model == nullptr) {
        state.SkipWithError("no RSP1A model");
        return;
    }
    vs_sim::ZudReceiver receiver(*model, "1000AB0001", false);
    const int samplesPerPacket = vs_sim::simSamplesPerPacket(receiver.payloadFormat());
    std::vector<uint8_t> packets(1024 * 64);
    for (auto _ : state) {
        receiver.readStream(packets.data(), packets.size());
        benchmark::DoNotOptimize(packets.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * samplesPerPacket);
}
BENCHMARK(BM_ZudSignal);

}  // namespace
