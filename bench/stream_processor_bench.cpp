// processPackets per stream configuration and kernel set: input samples per
// second on one core, and the same as a multiple of real time at the
// configuration's own sample rate (counter "x_realtime").
//
// Zero IF in each payload format, each low-IF plan, and decimation by 2 to 32
// in each filter mode. DC and IQ correction are on, as a driver runs them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"
#include "core/dsp/StreamProcessor.h"

namespace {

using zovizid::dsp::BlockResult;
using zovizid::dsp::IqPlanes;
using zovizid::dsp::KernelSet;
using zovizid::dsp::MemoryPacketSource;
using zovizid::dsp::StreamProcessor;

// One benchmark case. The name becomes the end of the registered benchmark name, and spp sets both
// the processor's samplesPerPacket and the sample-number step of the packet ring, so the two
// agree.
struct Config {
    std::string name;
    std::uint32_t spp;
    std::uint32_t ifKHz, bandwidthKHz;
    double rateMHz;
    std::uint32_t adsbMode;
    std::uint8_t factor;  // 1: no decimation
    std::uint8_t mode;
};

std::vector<Config> configs() {
    std::vector<Config> c = {
        {"zeroIF/16bit_2MHz", 252, 0, 1536, 2.0, 0, 1, 0},
        {"zeroIF/12bit_6MHz", 336, 0, 1536, 6.0, 0, 1, 0},
        {"zeroIF/10bit_8MHz", 384, 0, 5000, 8.0, 0, 1, 0},
        {"zeroIF/8bit_10MHz", 504, 0, 8000, 10.0, 0, 1, 0},
        {"lowIF/450_half_2MHz", 504, 450, 600, 2.0, 0, 1, 0},
        {"lowIF/450_quarter_2MHz", 504, 450, 200, 2.0, 0, 1, 0},
        {"lowIF/1620_third_6MHz", 504, 1620, 1536, 6.0, 0, 1, 0},
        {"lowIF/2048_quarter_8.192MHz", 504, 2048, 1536, 8.192, 0, 1, 0},
        {"lowIF/2048_quarter_8MHz", 504, 2048, 5000, 8.0, 0, 1, 0},
        {"lowIF/2048_adsb1_8MHz", 504, 2048, 5000, 8.0, 1, 1, 0},
        {"lowIF/2048_adsb2_8MHz", 504, 2048, 5000, 8.0, 2, 1, 0},
    };
    // Three modes times five factors add 15 cases to the 11 above, 26 for each kernel set. The
    // other inputs stay fixed, so these cases differ in filter work alone.
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        for (std::uint8_t factor : {2, 4, 8, 16, 32}) {
            c.push_back({"decimate/mode" + std::to_string(mode) + "_x" + std::to_string(factor) + "_8bit_10MHz", 504,
                         0, 8000, 10.0, 0, factor, mode});
        }
    }
    return c;
}

void benchProcess(benchmark::State& state, const KernelSet* set, const Config& c) {
    // The override is in place before the processor exists, so its construction, reset and
    // setDecimation run under the set being measured too.
    zovizid::dsp::setKernelOverride(set);
    StreamProcessor p;
    p.samplesPerPacket = c.spp;
    p.ifKHz = c.ifKHz;
    p.bandwidthKHz = c.bandwidthKHz;
    p.adsbMode = c.adsbMode;
    p.fsHz = c.rateMHz * 1e6;
    p.decimationEnable = c.factor > 1;
    p.decimationFactor = c.factor;
    p.decimationWideBand = c.mode;
    // The rate goes in twice in different units: 8.192 here is 8,192,000 in fsHz. The fields are
    // filled first, so both calls see the finished configuration.
    p.reset(c.rateMHz);
    p.setDecimation();

    // A ring of random packets with consecutive sample numbers.
    constexpr std::uint32_t kRingPackets = 512;
    std::mt19937 rng(3);
    std::vector<std::uint8_t> ring(static_cast<std::size_t>(kRingPackets) * zovizid::dsp::kPacketBytes);
    for (auto& b : ring) {
        // The fixed seed repeats the same bytes, 0 to 63, on each run, so kernel sets are compared
        // on equal input.
        b = static_cast<std::uint8_t>(rng() % 64);  // moderate levels
    }
    for (std::uint32_t k = 0; k < kRingPackets; ++k) {
        std::uint8_t* h = ring.data() + static_cast<std::size_t>(k) * zovizid::dsp::kPacketBytes;
        // Sample numbers are stored low byte first. With 504 samples a packet, packet 3 starts at
        // 1512 (0x05E8) and its header begins E8 05 00 00.
        const std::uint32_t s = k * c.spp;
        for (int b = 0; b < 4; ++b) {
            h[b] = static_cast<std::uint8_t>(s >> (8 * b));
        }
        h[4] = h[5] = 0;
    }
    std::vector<std::int16_t> i(32 * 504), q(32 * 504);
    const IqPlanes planes{i.data(), q.data(), i.size(), q.size()};
    std::uint32_t at = 0;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        const std::uint32_t n = p.outputBlockSize();
        // A block must lie in one contiguous piece, so one that would pass the ring's end starts
        // again at packet 0, and the sample number falls back to 0 with it.
        if (at + n > kRingPackets) {
            at = 0;
        }
        MemoryPacketSource source(ring.data() + static_cast<std::size_t>(at) * zovizid::dsp::kPacketBytes, n);
        BlockResult r;
        p.processPackets(source, planes, r, nullptr);
        benchmark::DoNotOptimize(i.data());
        at += n;
        // Counts input samples, before decimation, so figures for different factors compare
        // directly: two packets of 252 add 504.
        samples += static_cast<std::uint64_t>(n) * c.spp;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Samples over the sample rate are seconds of signal, which kIsRate divides by elapsed time:
    // 20 million samples at 10 MHz, done in 0.1 s, give 20.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / (c.rateMHz * 1e6), benchmark::Counter::kIsRate);
    // Cleared so that the choice does not carry over into whatever runs next in the process.
    zovizid::dsp::setKernelOverride(nullptr);
}

// The lambda registers the benchmarks as a side effect of initialising this constant, because the
// list of kernel sets is known at run time and a BENCHMARK macro needs a fixed function.
const bool kRegistered = [] {
    static const std::vector<Config> all = configs();
    for (const KernelSet* set : zovizid::dsp::kernelRegistry()) {
        for (const Config& c : all) {
            benchmark::RegisterBenchmark(("processPackets/" + std::string(set->name) + "/" + c.name).c_str(),
                                         benchProcess, set, c);
        }
    }
    return true;
}();

}  // namespace
