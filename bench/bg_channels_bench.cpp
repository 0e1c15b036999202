// The background FM channels: the worker's CPU load against the number of
// attached RDS-only decoders at two input rates (fed faster than real time,
// the worker allowed to keep up), resident memory per added decoder, a run at
// real-time pacing that must drop nothing, and the cost of push per sample.
#include "sdrdsp/fm/BgChannels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using sdrdsp_fm::BgChannels;

constexpr double kCentreHz = 98.0e6;
constexpr std::size_t kBlock = 16384;

long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

// One second of a band: FM carriers (a 1 kHz tone at 20 kHz deviation and a
// 19 kHz pilot) at the given offsets over white noise 40 dB down.
struct Band {
    std::vector<float> i, q;
    Band(double rate, const std::vector<double>& offsets) {
        const auto n = static_cast<std::size_t>(rate);
        i.assign(n, 0.0f);
        q.assign(n, 0.0f);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 0.001f);
        for (std::size_t k = 0; k < n; ++k) {
            i[k] = noise(rng);
            q[k] = noise(rng);
        }
        for (double off : offsets) {
            for (std::size_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(k) / rate;
                const double ph = 2.0 * M_PI * off * t + 20.0 * std::sin(2.0 * M_PI * 1000.0 * t) +
                                  (6750.0 / 19000.0) * std::sin(2.0 * M_PI * 19000.0 * t);
                i[k] += static_cast<float>(0.05 * std::cos(ph));
                q[k] += static_cast<float>(0.05 * std::sin(ph));
            }
        }
    }
};

std::vector<double> listFor(int decoders) {
    std::vector<double> hz;
    const double span = 1.6e6;
    for (int k = 0; k < decoders; ++k) {
        hz.push_back(kCentreHz - span / 2 + span * (k + 0.5) / decoders);
    }
    return hz;
}

// Decoders kept attached all the time: visits may end, but every station is
// due again at once.
void configure(BgChannels& b, double rate, int decoders) {
    b.setRate(rate);
    b.setCentre(kCentreHz);
    BgChannels::ScanSettings s;
    s.channels = decoders;
    s.dwellSeconds = 10.0f;
    s.listRevisitSeconds = 0.0f;
    b.setScan(s);
}

void BM_BgLoad(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int decoders = static_cast<int>(state.range(1));
    const std::vector<double> list = listFor(decoders);
    std::vector<double> offsets;
    for (double f : list) {
        offsets.push_back(f - kCentreHz);
    }
    const Band band(rate, offsets);
    BgChannels::Status s;
    double rssPerDecoder = 0.0;
    for (auto _ : state) {
        BgChannels b;
        configure(b, rate, decoders);
        const long before = residentKb();
        b.setFrequencyList(list.data(), static_cast<int>(list.size()));
        const auto blocks = static_cast<std::size_t>(4.0 * rate / kBlock);
        for (std::size_t k = 0; k < blocks; ++k) {
            const std::size_t at = (k * kBlock) % (band.i.size() - kBlock);
            b.push(band.i.data() + at, band.q.data() + at, static_cast<int>(kBlock));
            b.waitForWorker();
        }
        rssPerDecoder = static_cast<double>(residentKb() - before) / decoders;
        b.copyStatus(s);
    }
    state.counters["cpuLoad"] = s.cpuLoad;
    state.counters["cpuPerDecoder"] = s.cpuLoad / decoders;
    state.counters["decoders"] = s.decoders;
    state.counters["kB/decoder"] = rssPerDecoder;
    state.counters["dropped"] = static_cast<double>(s.droppedSamples);
}
BENCHMARK(BM_BgLoad)
    ->ArgsProduct({{2048000, 2400000}, {1, 2, 4, 8, 16, 32}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Eight decoders at real-time pacing: blocks arrive as a receiver delivers
// them and nothing may be dropped.
void BM_BgRealTime(benchmark::State& state) {
    const double rate = 2048000.0;
    const std::vector<double> list = listFor(8);
    std::vector<double> offsets;
    for (double f : list) {
        offsets.push_back(f - kCentreHz);
    }
    const Band band(rate, offsets);
    BgChannels::Status s;
    for (auto _ : state) {
        BgChannels b;
        configure(b, rate, 8);
        b.setFrequencyList(list.data(), static_cast<int>(list.size()));
        const auto blocks = static_cast<std::size_t>(5.0 * rate / kBlock);
        const auto period = std::chrono::nanoseconds(static_cast<long>(1e9 * kBlock / rate));
        auto next = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < blocks; ++k) {
            const std::size_t at = (k * kBlock) % (band.i.size() - kBlock);
            b.push(band.i.data() + at, band.q.data() + at, static_cast<int>(kBlock));
            next += period;
            std::this_thread::sleep_until(next);  // the receiver's pace
        }
        b.waitForWorker();
        b.copyStatus(s);
    }
    state.counters["cpuLoad"] = s.cpuLoad;
    state.counters["decoders"] = s.decoders;
    state.counters["dropped"] = static_cast<double>(s.droppedSamples);
}
BENCHMARK(BM_BgRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// push alone: the copy into the ring and the work entry, per input sample.
void BM_BgPush(benchmark::State& state) {
    const double rate = 2048000.0;
    const Band band(rate / 16, {});
    BgChannels b;
    configure(b, rate, 1);
    const double f = 98.1e6;  // one decoder attached, so the worker wants every block
    b.setFrequencyList(&f, 1);
    const int n = static_cast<int>(state.range(0));
    std::int64_t pushed = 0;
    for (auto _ : state) {
        b.push(band.i.data(), band.q.data(), n);
        pushed += n;
        if (pushed >= 262144) {
            state.PauseTiming();
            b.waitForWorker();
            pushed = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    BgChannels::Status s;
    b.copyStatus(s);
    state.counters["dropped"] = static_cast<double>(s.droppedSamples);
}
BENCHMARK(BM_BgPush)->Arg(16384)->Arg(65536);

}  // namespace
