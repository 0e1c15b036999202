// Speed of the Rice coder on one 16,384-frame packet of residuals (32,768
// values), at the spreads a predictor leaves of receiver noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "BenchFigures.h"
#include "Recording.h"
#include "codec/Complex16Kernel.h"
#include "codec/CpuCheck.h"
#include "codec/RiceCoder.h"

namespace {

constexpr int kValues = 32'768;

std::vector<int32_t> residuals(double rms) {
    std::mt19937 gen(7);
    std::normal_distribution<double> nd(0.0, rms);
    std::vector<int32_t> r(kValues);
    for (int32_t& x : r) x = static_cast<int32_t>(std::lround(nd(gen)));
    return r;
}

// lanes: 0 scalar, 1 AVX2, 2 AVX-512 (as far as the processor has them).
bool takeLanes(benchmark::State& state, iqpush::RiceLanes& lanes) {
    lanes = static_cast<iqpush::RiceLanes>(state.range(1));
    if (lanes > iqpush::hostRiceLanes()) {
        state.SkipWithError("the processor lacks these vectors");
        return false;
    }
    return true;
}

void BM_RiceWrite(benchmark::State& state) {
    iqpush::RiceLanes lanes{};
    if (!takeLanes(state, lanes)) return;
    const auto r = residuals(static_cast<double>(state.range(0)));
    const int k = iqpush::riceParameter(r.data(), kValues);
    const uint64_t limit = 2 * static_cast<uint64_t>(kValues);
    std::vector<uint8_t> out(limit + 8);
    size_t written = 0;
    for (auto _ : state) {
        written = iqpush::writeRiceBelow(r.data(), kValues, k, limit, out.data(), lanes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(written);
    state.counters["values_per_s"] =
        benchmark::Counter(kValues * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RiceWrite)->ArgsProduct({{3, 12, 150, 2000}, {0, 1, 2}})->ArgNames({"rms", "lanes"});

void BM_RiceParameter(benchmark::State& state) {
    iqpush::RiceLanes lanes{};
    if (!takeLanes(state, lanes)) return;
    const auto r = residuals(150.0);
    for (auto _ : state) benchmark::DoNotOptimize(iqpush::riceParameter(r.data(), kValues, lanes));
    state.counters["values_per_s"] =
        benchmark::Counter(kValues * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RiceParameter)->ArgsProduct({{0}, {0, 1, 2}})->ArgNames({"", "lanes"});

// The residuals the predictor leaves of a recording: IQPUSH_BENCH_IQ names a
// file of interleaved little-endian int16 (I, Q) frames, as a stream at a
// margin hands the codec; its last 2^21 frames go through the order-16
// kernel in 16,384-frame packets with the state carried over, and each
// packet is coded as the predictor codes it: the payload below the raw
// size. Four packets spread over those frames are
// kept, 512 KiB in all, within the second-level cache as a packet's
// residuals are when the kernel has just written them. Without the file it
// is skipped.
std::vector<std::vector<int32_t>> recordedResiduals(const char* path) {
    const std::vector<int16_t> iq = vs_bench::recordingTail(path, size_t{1} << 21);
    const auto packets = iq.size() / kValues;
    std::vector<std::vector<int32_t>> out;
    iqpush::Complex16State st{};
    std::vector<int32_t> r(kValues);
    for (size_t n = 0; n < packets; ++n) {
        iqpush::complex16KernelAvx2(&st, iq.data() + kValues * n, r.data(), kValues / 2, 16);
        if ((n + 1) % (packets / 4 + 1) == 0) out.push_back(r);
    }
    return out;
}

// Each packet coded both ways in turn, the parameter found first and while
// coding with the last packet's, each timed on this thread's CPU clock:
// their times per packet and the ratio come from one run, whatever else the
// processor is doing.
double threadNs() { return 1e9 * vs_bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

void BM_RiceRecordedPaired(benchmark::State& state) {
    iqpush::RiceLanes lanes{};
    if (!takeLanes(state, lanes)) return;
    const char* path = std::getenv("IQPUSH_BENCH_IQ");
    if (path == nullptr || !iqpush::hostHasAvx2()) {
        state.SkipWithError("no IQPUSH_BENCH_IQ or no AVX2");
        return;
    }
    const auto packets = recordedResiduals(path);
    if (packets.empty()) {
        state.SkipWithError("recording shorter than a packet");
        return;
    }
    const uint64_t limit = 2 * static_cast<uint64_t>(kValues);
    std::vector<uint8_t> first(limit + 8);
    std::vector<uint8_t> guessed(limit + 8);
    double firstNs = 0;
    double guessedNs = 0;
    double bytes = 0;
    double parameters = 0;
    size_t next = 0;
    int k = -1;
    for (auto _ : state) {
        const int32_t* r = packets[next].data();
        const double t0 = threadNs();
        const int found = iqpush::riceParameter(r, kValues, lanes);
        const size_t written = iqpush::writeRiceBelow(r, kValues, found, limit, first.data(), lanes);
        const double t1 = threadNs();
        const size_t writtenGuessed =
            iqpush::writeRiceAtParameter(r, kValues, k, limit, guessed.data(), k, lanes);
        const double t2 = threadNs();
        benchmark::DoNotOptimize(first.data());
        benchmark::DoNotOptimize(guessed.data());
        if (written != writtenGuessed || found != k) {
            state.SkipWithError("the two ways wrote different payloads");
            return;
        }
        firstNs += t1 - t0;
        guessedNs += t2 - t1;
        bytes += static_cast<double>(written);
        parameters += found;
        next = next + 1 == packets.size() ? 0 : next + 1;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bytes"] = bytes / iterations;
    state.counters["k"] = parameters / iterations;
    state.counters["us_parameter_first"] = firstNs / iterations / 1e3;
    state.counters["us_guessed"] = guessedNs / iterations / 1e3;
    state.counters["guessed_over_first"] = guessedNs / firstNs;
}
BENCHMARK(BM_RiceRecordedPaired)->ArgsProduct({{0}, {0, 1, 2}})->ArgNames({"", "lanes"});

// The AVX-512 coders of 32 codes in 16-bit lanes and of sixteen in 32-bit
// lanes over the same recorded packets at their own parameter (0 to 4,
// where the first takes over from the second), in turn, each on this
// thread's CPU clock. A group either coder hands on is skipped by both, so
// each times only its own loop.
void BM_RiceGroupsPaired(benchmark::State& state) {
    const char* path = std::getenv("IQPUSH_BENCH_IQ");
    if (path == nullptr || iqpush::hostRiceLanes() != iqpush::RiceLanes::Avx512) {
        state.SkipWithError("no IQPUSH_BENCH_IQ or no AVX-512");
        return;
    }
    const auto packets = recordedResiduals(path);
    if (packets.empty()) {
        state.SkipWithError("recording shorter than a packet");
        return;
    }
    std::vector<uint8_t> out(2 * static_cast<size_t>(kValues) + 8);
    uint64_t sum = 0;
    const auto narrow = [&sum](const int32_t* r, int count, int k, iqpush::RicePacker& p) {
        return iqpush::riceNarrowGroupsAvx512(r, count, k, UINT64_MAX, p, sum);
    };
    const auto wide = [](const int32_t* r, int count, int k, iqpush::RicePacker& p) {
        return iqpush::riceGroupsAvx512(r, count, k, UINT64_MAX, p);
    };
    const auto run = [&out](const int32_t* r, int k, const auto& coder) {
        iqpush::RicePacker p{out.data(), 0, 0, 0};
        for (int i = 0; i + 32 <= kValues;) {
            const int done = coder(r + i, kValues - i, k, p);
            i += done > 0 ? done : 32;
        }
        benchmark::DoNotOptimize(out.data());
    };
    double narrowNs = 0;
    double wideNs = 0;
    size_t next = 0;
    for (auto _ : state) {
        const int32_t* r = packets[next].data();
        const int k = iqpush::riceParameter(r, kValues);
        if (k > iqpush::kRiceNarrowUpToK) {
            state.SkipWithError("the recording's parameter is above the narrow coder's");
            return;
        }
        const double t0 = threadNs();
        run(r, k, narrow);
        const double t1 = threadNs();
        run(r, k, wide);
        const double t2 = threadNs();
        narrowNs += t1 - t0;
        wideNs += t2 - t1;
        next = next + 1 == packets.size() ? 0 : next + 1;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["us_narrow"] = narrowNs / iterations / 1e3;
    state.counters["us_sixteen"] = wideNs / iterations / 1e3;
    state.counters["narrow_over_sixteen"] = narrowNs / wideNs;
}
BENCHMARK(BM_RiceGroupsPaired);

}  // namespace

BENCHMARK_MAIN();
