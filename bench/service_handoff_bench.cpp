// Block hand-off through the per-device IQ ring: from the device channel's
// commit to the client's stream callback and back to a free slot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "client/DeviceObject.h"
#include "core/ipc/RingSlots.h"
#include "service/DeviceChannel.h"

namespace {

using namespace zovizid;
using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> callbacks{0};

void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned, unsigned, void*) {
    callbacks.fetch_add(1, std::memory_order_release);
}

// One block in flight at a time, so each iteration is one full round trip.
void BM_BlockHandOff(benchmark::State& state) {
    constexpr uint32_t kIndex = 77;
    service::DeviceChannel channel(kIndex, 0, nullptr);
    if (!channel.create()) {
        state.SkipWithError("channel create failed");
        return;
    }
    client::DebugLevel level;
    zovizid_api_CallbackFnsT fns{&onStream, nullptr, nullptr};
    auto* device = new client::DeviceObject(ZOVIZID_API_RSP1A_ID, channel.baseName().c_str(), 1, 0, &level, fns,
                                            nullptr);
    if (device->CreateSharedResources(true) != 0) {
        state.SkipWithError("client channels failed");
        device->destroy();
        delete device;
        return;
    }
    std::vector<double> latenciesUs;
    latenciesUs.reserve(1 << 20);
    device::StreamBuffers buffers;
    zovizid_api_StreamCbParamsT params{};
    params.numSamples = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        if (!channel.acquireBuffers(buffers, 100)) {
            state.SkipWithError("no free slot");
            break;
        }
        const uint64_t before = callbacks.load(std::memory_order_acquire);
        const auto t0 = Clock::now();
        channel.commitBuffers(buffers, params, 0);
        // The callback ran; the slot is free again once a zero-wait acquire
        // gets a ring slot (a failed one only counts a drop).
        while (callbacks.load(std::memory_order_acquire) == before) {
        }
        device::StreamBuffers probe;
        while (!channel.acquireBuffers(probe, 0)) {
        }
        channel.abandonBuffers(probe);
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(latenciesUs.begin(), latenciesUs.end());
    if (!latenciesUs.empty()) {
        state.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
        state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
    }
    device->clearConfigured();
    device->destroy();
    delete device;
    channel.close();
}

BENCHMARK(BM_BlockHandOff)->Arg(1008)->Arg(16128)->UseRealTime();

}  // namespace
