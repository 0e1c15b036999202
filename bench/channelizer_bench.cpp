// The channelizer: the shared forward transform per input sample, and what
// each channel adds. 2 MS/s in, N = 1000 (2 kHz resolution), channels of
// 48 kHz (24 bins); "ns_per_input_sample" is CPU time per input sample.
#include "sdrdsp/chan/Channelizer.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace {

// Configures one channelizer and the channels that read from it, then feeds the same noise buffer
// on every pass. The channelizer hands its blocks to a callback, which has each channel extract
// its part into one shared buffer. With zero channels only the shared work is timed, so the
// difference to another case at the same N is what its channels cost. The channelizer comes first
// because each channel is configured against it.
void BM_Channelizer(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const double inRate = 2e6;
    sdrdsp_chan::Channelizer cz;
    if (!cz.configure(n, inRate)) {
        state.SkipWithError("size refused");
        return;
    }
    std::vector<sdrdsp_chan::Channelizer::Channel> chans(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // Offsets start at -898766 Hz, and channel 31 sits at 248234 Hz, so 32 channels stay
        // inside the 2 MHz band.
        sdrdsp_chan::ChannelConfig cfg{-900e3 + 37e3 * c + 1234.0, 48000.0, 0.0, 0.0, 60.0};
        if (!chans[static_cast<std::size_t>(c)].configure(cz, cfg, nullptr)) {
            state.SkipWithError("channel refused");
            return;
        }
    }
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<std::complex<float>> x(16384);
    for (auto& v : x) {
        v = {g(rng), g(rng)};
    }
    std::vector<std::complex<float>> out(static_cast<std::size_t>(n));
    const sdrdsp_chan::Channelizer::BlockCallback onBlock = [&](const sdrdsp_chan::Channelizer::Block& b) {
        for (auto& ch : chans) {
            benchmark::DoNotOptimize(ch.extract(b, out.data()));
        }
    };
    std::int64_t samples = 0;
    for (auto _ : state) {
        cz.feed(x.data(), x.size(), onBlock);
        samples += static_cast<std::int64_t>(x.size());
    }
    // Rate and invert together give time over samples: 16384 samples in 32.768 us make 0.5,
    // inverted to 2 ns.
    state.counters["ns_per_input_sample"] =
        benchmark::Counter(static_cast<double>(samples) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Channelizer)->ArgNames({"channels", "N"})->Args({0, 1000})->Args({1, 1000})->Args({8, 1000})->Args({32, 1000})->Args({8, 20000});

}  // namespace
