// Samples per second of every kernel in every set this machine runs, and a
// summary per set: its speed against the scalar set, kernel by kernel.
//
// Items are input samples (for unpack: samples decoded from the payloads;
// for firDecimate: input samples consumed, outputs times the stride).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"

namespace {

using zovizid::dsp::IqStats;
using zovizid::dsp::KernelSet;

// Times the kernels of each set in the registry on fixed pseudo-random data, then compares the
// sets with the scalar one. registerAll() names each benchmark as kernel, slash, set name, and
// passes the set pointer to the bench function. The reporter keeps the measured rates under those
// names, and printSummary() takes the names apart again to pair each kernel with its scalar run.
// The name format is therefore shared by registration and summary, and the summary has to come
// after the run.
constexpr std::uint32_t kBlock = 16128;  // samples per block, as a stream block of 64 packets of 252
constexpr std::uint32_t kPackets = 64;

// A fixed seed gives the same block on each call, so every set is timed on equal data. Values run
// from -10000 to 9999.
std::vector<std::int16_t> randomSamples(std::uint32_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::int16_t> v(n);
    for (auto& s : v) {
        // The remainder becomes signed before the subtraction; in unsigned arithmetic a remainder
        // of 0 would wrap instead of giving -10000.
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 20000) - 10000);
    }
    return v;
}

// The format number picks the kernel from the set's table and also seeds the packet bytes, so the
// sets decode identical packets for a given format.
void benchUnpack(benchmark::State& state, const KernelSet* set, std::uint32_t format) {
    std::mt19937 rng(format);
    std::vector<std::uint8_t> packets(kPackets * zovizid::dsp::kPacketBytes);
    for (auto& b : packets) {
        b = static_cast<std::uint8_t>(rng());
    }
    // The sample count depends on the format, so the planes are sized from it and packet p writes
    // at p * spp. At 252 samples per packet, packet 3 starts at 756, with no gap after packet 2.
    const std::uint32_t spp = zovizid::dsp::samplesPerPacket(format);
    std::vector<std::int16_t> i(kPackets * spp);
    std::vector<std::int16_t> q(kPackets * spp);
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPackets; ++p) {
            set->unpack[format](packets.data() + p * zovizid::dsp::kPacketBytes, i.data() + p * spp,
                                q.data() + p * spp);
        }
        benchmark::DoNotOptimize(i.data());
        benchmark::DoNotOptimize(q.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets * spp);
}

// The kernel gets the same two buffers on every pass, with no reload from the start data, so no
// copying is timed. The stats also live outside the loop.
void benchIqCorrect(benchmark::State& state, const KernelSet* set) {
    const auto i0 = randomSamples(kBlock, 1);
    const auto q0 = randomSamples(kBlock, 2);
    std::vector<std::int16_t> i = i0;
    std::vector<std::int16_t> q = q0;
    const std::int32_t modes[2] = {1, 2};
    const std::int32_t gains[2] = {32654, 32500};
    IqStats stats{};
    for (auto _ : state) {
        set->iqCorrect(i.data(), q.data(), kBlock, modes, gains, &stats);
        benchmark::DoNotOptimize(stats);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// The down-converter's half-band filter: 23 symmetric taps at stride 2.
void benchFirDecimate(benchmark::State& state, const KernelSet* set, std::uint32_t stride, std::uint32_t nTaps) {
    std::vector<std::int32_t> taps(nTaps);
    for (std::uint32_t k = 0; k < nTaps; ++k) {
        const std::int32_t d = static_cast<std::int32_t>(k) - static_cast<std::int32_t>(nTaps / 2);
        // The centre tap is 16384, odd distances shrink with the square (8192 at 1, 1638 at 3),
        // and other even distances are zero. With 23 taps d runs from -11 to 11; with 58 it runs
        // from -29 to 28, so the first tap has no mirror.
        taps[k] = (d % 2 != 0 || d == 0) ? 16384 / (1 + d * d) : 0;
    }
    const std::uint32_t nOut = kBlock / stride;
    // The extra nTaps samples leave room for history: the kernel is handed a pointer nTaps - 1
    // samples in, so 23 taps have 22 earlier samples to reach back to.
    const auto samples = randomSamples(nTaps + kBlock, 3);
    const std::vector<std::int32_t> x(samples.begin(), samples.end());
    std::vector<std::int32_t> out(nOut);
    for (auto _ : state) {
        set->firDecimate(x.data() + nTaps - 1, nOut, stride, taps.data(), nTaps, 15, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts nOut * stride, not kBlock, so a remainder lost in the division would not be counted.
    // Stride 3 gives 5376 outputs and exactly 16128 inputs.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * nOut * stride);
}

void benchPowerSum(benchmark::State& state, const KernelSet* set) {
    const auto i = randomSamples(kBlock, 4);
    const auto q = randomSamples(kBlock, 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(set->powerSum(i.data(), q.data(), kBlock, false));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// sI and sQ are declared outside the loop and passed by pointer, so the kernel's state carries
// over from one pass to the next, as between blocks of a stream.
void benchDcBlock(benchmark::State& state, const KernelSet* set) {
    auto i = randomSamples(kBlock, 6);
    auto q = randomSamples(kBlock, 7);
    double sI = 12.5;
    double sQ = -3.25;
    for (auto _ : state) {
        set->dcBlock(i.data(), q.data(), kBlock, &sI, &sQ, 0.0015);
        benchmark::DoNotOptimize(i.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// A real stream's I alone, as the low-IF and HDR paths track it.
void benchDcBlockI(benchmark::State& state, const KernelSet* set) {
    auto i = randomSamples(kBlock, 6);
    double sI = 12.5;
    double sQ = 0.0;
    for (auto _ : state) {
        set->dcBlock(i.data(), nullptr, kBlock, &sI, &sQ, 0.0015);
        benchmark::DoNotOptimize(i.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// With a constant offset of 1, values that start within 10000 of zero could reach an int16 limit
// after 22768 passes, and clamped data might time differently.
void benchDcSubtract(benchmark::State& state, const KernelSet* set) {
    auto x = randomSamples(kBlock, 8);
    std::int32_t offset = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set->dcSubtract(x.data(), kBlock, offset));
        offset = -offset;  // keeps the samples from drifting to the rails
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// Each real input sample yields one value in each of two 32-bit planes, so an item here is one
// input, not one output.
void benchMixQuarter(benchmark::State& state, const KernelSet* set) {
    const auto x = randomSamples(kBlock, 9);
    std::vector<std::int32_t> re(kBlock);
    std::vector<std::int32_t> im(kBlock);
    for (auto _ : state) {
        set->mixQuarter(x.data(), kBlock, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// The table holds one cosine period in 40 entries, from 32767 at entry 0 to -32767 at entry 20. A
// block of 16128 samples is 403 periods and 8 entries, so the returned phase must go into the next
// call to keep the wave continuous.
void benchMixTable(benchmark::State& state, const KernelSet* set) {
    const auto x = randomSamples(kBlock, 10);
    std::vector<std::int32_t> table(40);
    for (std::uint32_t k = 0; k < 40; ++k) {
        table[k] = static_cast<std::int32_t>(32767.0 * std::cos(2.0 * M_PI * k / 40.0));
    }
    std::vector<std::int32_t> out(kBlock);
    std::uint32_t phase = 0;
    for (auto _ : state) {
        phase = set->mixTable(x.data(), kBlock, table.data(), 40, phase, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// The inputs are widened 16-bit samples, so every value already fits the output type; the figure
// says nothing about data beyond that range.
void benchNarrow(benchmark::State& state, const KernelSet* set) {
    const auto samples = randomSamples(kBlock, 11);
    const std::vector<std::int32_t> x(samples.begin(), samples.end());
    std::vector<std::int16_t> out(kBlock);
    for (auto _ : state) {
        set->narrow(x.data(), kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

// The set pointers are stored with the benchmarks and used only when these run, so the registry's
// sets must live until then. The stride and tap count in a firDecimate name repeat the last two
// arguments and must change with them.
void registerAll() {
    for (const KernelSet* set : zovizid::dsp::kernelRegistry()) {
        const std::string suffix = std::string("/") + set->name;
        for (std::uint32_t f = 0; f < zovizid::dsp::kPacketFormats; ++f) {
            benchmark::RegisterBenchmark(("unpack" + std::to_string(f) + suffix).c_str(), benchUnpack, set, f);
        }
        benchmark::RegisterBenchmark(("iqCorrect" + suffix).c_str(), benchIqCorrect, set);
        benchmark::RegisterBenchmark(("firDecimate_s2_t23" + suffix).c_str(), benchFirDecimate, set, 2u, 23u);
        benchmark::RegisterBenchmark(("firDecimate_s3_t58" + suffix).c_str(), benchFirDecimate, set, 3u, 58u);
        benchmark::RegisterBenchmark(("firDecimate_s1_t51" + suffix).c_str(), benchFirDecimate, set, 1u, 51u);
        benchmark::RegisterBenchmark(("powerSum" + suffix).c_str(), benchPowerSum, set);
        benchmark::RegisterBenchmark(("dcBlock" + suffix).c_str(), benchDcBlock, set);
        benchmark::RegisterBenchmark(("dcBlockI" + suffix).c_str(), benchDcBlockI, set);
        benchmark::RegisterBenchmark(("dcSubtract" + suffix).c_str(), benchDcSubtract, set);
        benchmark::RegisterBenchmark(("mixQuarter" + suffix).c_str(), benchMixQuarter, set);
        benchmark::RegisterBenchmark(("mixTable" + suffix).c_str(), benchMixTable, set);
        benchmark::RegisterBenchmark(("narrow" + suffix).c_str(), benchNarrow, set);
    }
}

// Keeps every run's samples per second for the summary lines.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Calls the base class first so the usual console table still appears. Runs without an item
    // rate are passed over.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) {
                continue;
            }
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // The run name carries no aggregate suffix, so a median lands on the same key as
                // the single runs and replaces their value. An option that extends the name, such
                // as UseRealTime, would break the suffix match in printSummary().
                rates_[run.run_name.str()] = it->second.value;
            }
        }
    }

    // One line per set: samples per second of each kernel relative to the
    // scalar set, and their geometric mean.
    void printSummary() const {
        for (const KernelSet* set : zovizid::dsp::kernelRegistry()) {
            const std::string suffix = std::string("/") + set->name;
            std::string line = std::string("summary ") + set->name + " vs scalar:";
            double logSum = 0.0;
            int count = 0;
            for (const auto& [name, rate] : rates_) {
                // The length test keeps the subtraction from wrapping and demands a non-empty
                // kernel name. "narrow/scalar" has 13 characters and the suffix 7, which leaves
                // "narrow".
                if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                    continue;
                }
                const std::string kernel = name.substr(0, name.size() - suffix.size());
                const auto scalar = rates_.find(kernel + "/scalar");
                // A command-line filter can leave out the scalar run; without a positive scalar
                // rate there is no ratio, so the kernel is left out of the line and the mean.
                if (scalar == rates_.end() || scalar->second <= 0.0) {
                    continue;
                }
                const double ratio = rate / scalar->second;
                char part[96];
                std::snprintf(part, sizeof part, " %s %.2fx (%.0f Msps)", kernel.c_str(), ratio, rate / 1e6);
                line += part;
                // Summing logarithms gives the geometric mean: ratios of 2 and 8 average to 4, not
                // 5.
                logSum += std::log(ratio);
                ++count;
            }
            // With no kernel compared, the mean would be 0 / 0, so only the line's heading is
            // printed.
            if (count > 0) {
                char mean[64];
                std::snprintf(mean, sizeof mean, "; geometric mean %.2fx", std::exp(logSum / count));
                line += mean;
            }
            std::printf("%s\n", line.c_str());
        }
    }

private:
    // Keyed by full run name. The map's sorted order lists the kernels in the same order on each
    // summary line.
    std::map<std::string, double> rates_;
};

}  // namespace

// Registration comes before the run, which only sees benchmarks already registered. An argument
// the library does not know ends the program with 1 before anything is timed.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
