// The Airspy's stream path at a 10 MHz device rate (20 M real samples a
// second) down to 2 MS/s: ring, unpacking, real-to-IQ conversion, doubling,
// the resampler chain and 8,064-sample blocks, for plain and packed bus
// data; and the converter alone. The counters give the time per real sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/device/airspy/IqConverter.h"
#include "core/device/airspy/SampleChain.h"
#include "core/device/airspy/SampleRing.h"

namespace {

using namespace zovizid::device::airspy;

constexpr double kRealRateHz = 20e6;
constexpr size_t kRealSamples = 1 << 21;  // about 0.1 s of stream
constexpr size_t kChunkSamples = 16'384;   // what the stream thread takes at a time
constexpr uint32_t kBlock = 8064;

// A tone 300 kHz above a quarter of the rate over a little noise, 12-bit.
std::vector<uint16_t> signal() {
    // The generator starts from a fixed seed, so each call returns the same samples and the plain
    // and packed runs carry identical data.
    std::vector<uint16_t> s(kRealSamples);
    uint32_t lcg = 1;
    for (size_t k = 0; k < s.size(); ++k) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / 16777216.0 - 0.5) * 0.01;
        const double x = 0.25 * std::cos(6.283185307179586 * (5.3e6 / kRealRateHz) * static_cast<double>(k)) + noise;
        // Centres the wave on mid-scale 2048. With x within about ±0.255 the codes stay between
        // roughly 1526 and 2570, so nothing needs clipping to 12 bits.
        s[k] = static_cast<uint16_t>(std::lround(2048.0 + 2047.0 * x));
    }
    return s;
}

// Two bytes per sample, low byte first.
std::vector<uint8_t> plainBytes(const std::vector<uint16_t>& s) {
    std::vector<uint8_t> b;
    b.reserve(2 * s.size());
    for (uint16_t v : s) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}

// Eight 12-bit samples fill three 32-bit words, the first sample in the top bits, and each word
// goes out low byte first. Samples 0x123, 0x456, 0x789 give a first word of 0x12345678, sent as 78
// 56 34 12. Values must stay below 4096 or they would spill into their neighbours' bits, and a
// tail shorter than eight samples is dropped.
std::vector<uint8_t> packedBytes(const std::vector<uint16_t>& s) {
    std::vector<uint8_t> b;
    b.reserve(s.size() * 3 / 2);
    for (size_t g = 0; g + 8 <= s.size(); g += 8) {
        const uint16_t* p = &s[g];
        const uint32_t w[3] = {static_cast<uint32_t>(p[0]) << 20 | static_cast<uint32_t>(p[1]) << 8 | p[2] >> 4,
                               static_cast<uint32_t>(p[2] & 0xF) << 28 | static_cast<uint32_t>(p[3]) << 16 |
                                   static_cast<uint32_t>(p[4]) << 4 | p[5] >> 8,
                               static_cast<uint32_t>(p[5] & 0xFF) << 24 | static_cast<uint32_t>(p[6]) << 12 | p[7]};
        for (uint32_t word : w) {
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(word >> (8 * k)));
        }
    }
    return b;
}

void streamPath(benchmark::State& state, bool packed) {
    const std::vector<uint8_t> bus = packed ? packedBytes(signal()) : plainBytes(signal());
    // Both forms carry 16,384 samples per chunk: 24,576 bytes packed, 32,768 plain.
    const size_t chunk = packed ? kChunkSamples * 3 / 2 : kChunkSamples * 2;
    // Bytes in a whole group: 12 hold eight packed samples, 8 hold four plain ones. Each chunk
    // size is a multiple of its group.
    const size_t group = packed ? 12 : 8;
    SampleRing ring(8 * 1024 * 1024);
    ring.restart(RateRecord{10'000'000, 2e6, packed, true});
    // Read after restart(), so that it belongs to the stream begun there.
    const uint32_t generation = ring.generation();
    SampleChain chain;
    chain.configure(10'000'000, 2e6, packed);
    std::vector<uint8_t> staging(chunk);
    std::vector<int16_t> blockI(kBlock), blockQ(kBlock);
    // Taken once, which keeps clock calls out of the measured loop.
    const auto now = SampleRing::Clock::now();
    size_t blocks = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos + chunk <= bus.size(); pos += chunk) {
            ring.push(bus.data() + pos, chunk);
            size_t taken = 0;
            ring.take(staging.data(), chunk, group, generation, now, &taken, [] { return false; });
            chain.process(staging.data(), taken);
            // At a tenth of the real rate a chunk yields about 1,638 IQ samples, so a block
            // completes roughly every fifth chunk. The remainder stays in the chain, across
            // iterations too.
            while (chain.available() >= kBlock) {
                chain.take(kBlock, blockI.data(), blockQ.data());
                ++blocks;
            }
        }
        benchmark::DoNotOptimize(blockI.data());
    }
    // The integer division comes first and counts whole chunks, 128 per pass, which is what the
    // loop pushes.
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(bus.size() / chunk * kChunkSamples);
    // Rate and invert together give seconds per sample; keeping up with 20 MS/s needs less than 50
    // ns.
    state.counters["per_real_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void BM_AirspyStreamPlain(benchmark::State& state) { streamPath(state, false); }
void BM_AirspyStreamPacked(benchmark::State& state) { streamPath(state, true); }

void BM_AirspyConverter(benchmark::State& state) {
    const std::vector<uint16_t> s = signal();
    std::vector<int16_t> real(s.size());
    // Moves 0..4095 to -32768..32752, centred on zero.
    for (size_t k = 0; k < s.size(); ++k) real[k] = static_cast<int16_t>((s[k] - 2048) * 16);
    std::vector<int16_t> work(kChunkSamples);
    airspy_iq_converter* converter = airspy_iq_create(kHalfBandKernel, kHalfBandTaps);
    size_t pos = 0;
    for (auto _ : state) {
        // The converter gets a fresh copy each time, so the source stays intact; the copy is part
        // of the measured time.
        std::copy_n(real.begin() + static_cast<std::ptrdiff_t>(pos), kChunkSamples, work.begin());
        airspy_iq_process(converter, work.data(), static_cast<int>(kChunkSamples));
        benchmark::DoNotOptimize(work.data());
        // The modulus is 127 chunks, so a full chunk can be read from any position reached.
        pos = (pos + kChunkSamples) % (real.size() - kChunkSamples);
    }
    airspy_iq_free(converter);
    const double samples = static_cast<double>(state.iterations()) * kChunkSamples;
    state.counters["per_real_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

}  // namespace

BENCHMARK(BM_AirspyStreamPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AirspyStreamPacked)->Unit(benchmark::kMillisecond);
// One iteration here is a single chunk rather than a whole pass over the signal, hence the finer
// unit.
BENCHMARK(BM_AirspyConverter)->Unit(benchmark::kMicrosecond);
