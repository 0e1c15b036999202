// Cost of moving a ZUD stream through the USB stream engine: completions
// copying bulk transfers into the receive ring, the reader taking whole
// packets out. The device completes transfers at once on the caller's thread.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "service/stream/UsbStreamEngine.h"

namespace {

using zovizid::platform::UsbTransfer;

class LoopbackDevice final : public zovizid::platform::UsbDevice {
public:
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, unsigned) override { return 0; }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int, int) override { return 0; }
    std::unique_ptr<UsbTransfer> allocTransfer(int isoPackets) override {
        auto t = std::make_unique<UsbTransfer>();
        t->isoPackets.resize(static_cast<size_t>(isoPackets));
        return t;
    }
    int submitTransfer(UsbTransfer& t) override {
        pending.push_back(&t);
        return 0;
    }
    int cancelTransfer(UsbTransfer& t) override {
        for (auto*& p : pending)
            if (p == &t) p->status = 3;
        return 0;
    }

    // Completes every transfer queued now with a full buffer of packets.
    void pump() {
        std::deque<UsbTransfer*> now;
        now.swap(pending);
        for (UsbTransfer* t : now) {
            if (t->status != 3) {
                for (int at = 0; at + 1024 <= t->length; at += 1024) {
                    std::memcpy(t->buffer + at, &sample, 4);
                    sample += 504;
                }
                t->status = 0;
                t->actualLength = t->length;
            }
            t->callback(t);
        }
    }

    std::deque<UsbTransfer*> pending;
    uint32_t sample = 0;
};

void BM_BulkStoreAndRead(benchmark::State& state) {
    LoopbackDevice dev;
    zovizid::service::stream::UsbStreamEngine engine(&dev, {});
    engine.start(3);
    std::vector<uint8_t> out(1024 * 1536);
    size_t packets = 0;
    for (auto _ : state) {
        dev.pump();  // eight transfers of 192 packets
        int n;
        while ((n = engine.read(out.data(), 1536, 0)) > 0) packets += static_cast<size_t>(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(packets * 1024));
    state.counters["packets"] = static_cast<double>(packets);
    // Let the stop end the transfers still queued.
    for (auto* t : dev.pending) t->status = 3;
    dev.pump();
    engine.stop();
}
BENCHMARK(BM_BulkStoreAndRead);

}  // namespace
