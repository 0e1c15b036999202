// The Airspy HF+'s stream thread at 768 kS/s: ring, conversion of the 16-bit
// pairs, the IQ corrector with its estimation passes, the residual shift,
// rounding, resampling to 500 kS/s and 2,016-sample blocks; and the
// corrector alone per 4,096-sample block, with and without an estimation
// pass. The counters give the time per device sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/device/airspyhf/AirspyHfProtocol.h"
#include "core/device/airspyhf/IqBalancer.h"
#include "core/device/airspyhf/SampleChain.h"
#include "core/device/airspyhf/TransferRing.h"
#include "core/platform/usb/UsbDevice.h"

namespace {

using namespace zovizid::device::airspyhf;

constexpr double kRateHz = 768'000.0;
constexpr size_t kTransfers = 64;  // about 0.34 s of stream
constexpr size_t kSamplesPerTransfer = TransferRing::kTransferBytes / 4;
constexpr uint32_t kBlock = 2016;  // at 500 kS/s

// A receiver that takes the alternate setting and the LO and refuses every
// read, so the context opens on its defaults (768 kHz, zero-IF, corrector on).
class QuietUsb final : public zovizid::platform::UsbDevice {
public:
    int controlTransfer(uint8_t type, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length,
                        unsigned) override {
        return type == 0x40 ? (data != nullptr ? length : 0) : -9;
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int, int) override { return 0; }
    int clearHalt(uint8_t) override { return 0; }
};

// Carriers off centre with a gain and phase imbalance, as the bus carries them.
std::vector<uint8_t> busBytes() {
    std::vector<uint8_t> b(kTransfers * TransferRing::kTransferBytes);
    const double offsets[] = {61'300.0, -143'700.0, 212'900.0};
    for (size_t k = 0; k < b.size() / 4; ++k) {
        double re = 0.0, im = 0.0;
        for (double o : offsets) {
            const double ph = 6.283185307179586 * (o - 5000.0) / kRateHz * static_cast<double>(k);
            re += 0.08 * std::cos(ph);
            im += 0.08 * std::sin(ph);
        }
        const double q = 1.122 * (im * std::cos(0.0349) + re * std::sin(0.0349));
        const auto word = [](double v) { return static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767.0 * v))); };
        const uint16_t wq = word(q), wi = word(re);
        b[4 * k] = static_cast<uint8_t>(wq), b[4 * k + 1] = static_cast<uint8_t>(wq >> 8);
        b[4 * k + 2] = static_cast<uint8_t>(wi), b[4 * k + 3] = static_cast<uint8_t>(wi >> 8);
    }
    return b;
}

void BM_AirspyHfStream(benchmark::State& state) {
    const std::vector<uint8_t> bus = busBytes();
    QuietUsb usb;
    Context context(usb);
    context.open();
    context.setFrequency(10e6);
    TransferRing ring(2 * 1024 * 1024);
    SampleChain chain;
    chain.configure(kRateHz, 500e3);
    std::vector<uint8_t> raw(TransferRing::kTransferBytes);
    std::vector<int16_t> blockI(kBlock), blockQ(kBlock);
    const auto now = TransferRing::Clock::now();
    for (auto _ : state) {
        for (size_t t = 0; t < kTransfers; ++t) {
            ring.push(bus.data() + t * TransferRing::kTransferBytes, TransferRing::kTransferBytes);
            uint32_t generation = 0;
            ring.take(raw.data(), now, &generation, [] { return false; });
            chain.process(context, raw.data());
            while (chain.available() >= kBlock) chain.take(kBlock, blockI.data(), blockQ.data());
        }
        benchmark::DoNotOptimize(blockI.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kTransfers * kSamplesPerTransfer;
    state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_share_at_768k"] =
        benchmark::Counter(samples / kRateHz, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

std::vector<HfComplex> floatBlocks() {
    const std::vector<uint8_t> bus = busBytes();
    std::vector<HfComplex> out(bus.size() / 4);
    for (size_t k = 0; k < out.size(); ++k) {
        const auto word = [&](size_t at) { return static_cast<int16_t>(bus[at] | bus[at + 1] << 8) / 32768.0f; };
        out[k] = {word(4 * k + 2), word(4 * k)};
    }
    return out;
}

// Nine blocks fill the working buffer three times: one estimation pass.
void correctorBlocks(benchmark::State& state, int skipEstimation) {
    const std::vector<HfComplex> source = floatBlocks();
    hf_iq_balancer* b = hf_iq_balancer_create(kInitialPhase, kInitialAmplitude);
    std::vector<HfComplex> work(kBalancerFftSize);
    size_t pos = 0;
    for (auto _ : state) {
        for (int k = 0; k < 9; ++k) {
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(pos), kBalancerFftSize, work.begin());
            hf_iq_balancer_process(b, work.data(), kBalancerFftSize, skipEstimation);
            pos = (pos + kBalancerFftSize) % (source.size() - kBalancerFftSize);
        }
        benchmark::DoNotOptimize(work.data());
    }
    hf_iq_balancer_destroy(b);
    state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every ninth block runs a pass: the per-block mean includes it.
void BM_AirspyHfCorrectorWithPasses(benchmark::State& state) { correctorBlocks(state, 0); }
// DC removal and correction only.
void BM_AirspyHfCorrectorNoPass(benchmark::State& state) { correctorBlocks(state, 1); }

}  // namespace

BENCHMARK(BM_AirspyHfStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AirspyHfCorrectorWithPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AirspyHfCorrectorNoPass)->Unit(benchmark::kMicrosecond);
