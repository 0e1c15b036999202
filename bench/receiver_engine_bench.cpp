// Receiver engine costs at 10 MS/s on the server's path (demodulation off,
// DC removal on, block-parallel DC): spectrum alone at two sizes and frame
// rates, and with the zoom running. "core" is the share of one core that the
// engine needs to keep up with the stream (CPU seconds per second of signal).
#include "sdrdsp/blocks/FftPlan.h"
#include "sdrdsp/rx/ReceiverApi.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kRateHz = 10e6;
constexpr int kBlock = 16384;  // samples per feed, as a device delivers them

struct Signal {
    std::vector<std::int16_t> i, q;
};

// One second of noise with a few carriers and a DC offset, fed in a loop.
Signal makeSignal(std::size_t count) {
    std::mt19937 rng(1);
    std::normal_distribution<double> g(0.0, 300.0);
    Signal s{std::vector<std::int16_t>(count), std::vector<std::int16_t>(count)};
    for (std::size_t k = 0; k < count; ++k) {
        double re = 200.0 + g(rng), im = -150.0 + g(rng);
        for (double hz : {-3.1e6, 150e3, 1.25e6}) {
            re += 2000.0 * std::cos(2.0 * M_PI * hz * k / kRateHz);
            im += 2000.0 * std::sin(2.0 * M_PI * hz * k / kRateHz);
        }
        s.i[k] = static_cast<std::int16_t>(std::lround(re));
        s.q[k] = static_cast<std::int16_t>(std::lround(im));
    }
    return s;
}

const Signal& signal() {
    static const Signal s = makeSignal(static_cast<std::size_t>(kBlock) * 64);
    return s;
}

void runEngine(benchmark::State& state, unsigned fft, float fps, unsigned zoomBins, double zoomSpanHz) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    sdrdsp_rx_set_demod_enabled(rx, 0);
    sdrdsp_rx_set_dc_removal(rx, 1);
    sdrdsp_rx_set_dc_block_parallel(rx, 1);
    sdrdsp_rx_set_sample_rate(rx, kRateHz);
    sdrdsp_rx_set_frequency(rx, 100e6, 0.0);
    sdrdsp_rx_set_spectrum(rx, fft, fps, 0.4f);
    if (zoomSpanHz > 0.0) {
        sdrdsp_rx_set_zoom(rx, zoomBins, 150e3, zoomSpanHz);
    }
    const Signal& s = signal();
    std::vector<float> frame(32768);
    std::size_t at = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        sdrdsp_rx_feed_iq16(rx, s.i.data() + at, s.q.data() + at, kBlock);
        // The server's reader: one read per new frame.
        if (sdrdsp_rx_spectrum_ready(rx)) {
            sdrdsp_rx_read_spectrum(rx, frame.data(), static_cast<int>(frame.size()));
        }
        if (sdrdsp_rx_zoom_ready(rx)) {
            sdrdsp_rx_read_zoom(rx, frame.data(), static_cast<int>(frame.size()), nullptr);
        }
        at = (at + kBlock) % s.i.size();
        samples += kBlock;
    }
    state.counters["core"] =
        benchmark::Counter(static_cast<double>(samples) / kRateHz, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sdrdsp_rx_destroy(rx);
}

void BM_Spectrum1024At25(benchmark::State& state) { runEngine(state, 1024, 25.0f, 0, 0.0); }
void BM_Spectrum32768At200(benchmark::State& state) { runEngine(state, 32768, 200.0f, 0, 0.0); }
void BM_ZoomNarrow(benchmark::State& state) { runEngine(state, 1024, 25.0f, 2048, 200e3); }
void BM_ZoomWide(benchmark::State& state) { runEngine(state, 1024, 25.0f, 4096, 2e6); }
void BM_ZoomFullBand(benchmark::State& state) { runEngine(state, 1024, 25.0f, 8192, 10e6); }

BENCHMARK(BM_Spectrum1024At25);
BENCHMARK(BM_Spectrum32768At200);
BENCHMARK(BM_ZoomNarrow);
BENCHMARK(BM_ZoomWide);
BENCHMARK(BM_ZoomFullBand);

void BM_FftPlan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    sdrdsp_blocks::FftPlan plan;
    plan.init(n);
    std::vector<std::complex<float>> x(static_cast<std::size_t>(n), {0.5f, -0.25f});
    for (auto _ : state) {
        plan.transform(x.data());
        benchmark::DoNotOptimize(x.data());
        x[0] = {0.5f, -0.25f};
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FftPlan)->Arg(1024)->Arg(4096)->Arg(32768);

}  // namespace
