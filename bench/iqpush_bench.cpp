// Speed and size of the iqpush IQ codec: the predictor kernels, the whole
// engine pass per margin, and the compressed size beside zstd -19 and flac.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Recording.h"
#include "codec/Complex16Kernel.h"
#include "codec/Engine.h"
#include "codec/FrameStore.h"
#include "codec/Predictor.h"
#include "core/platform/CpuFeatures.h"

namespace {

constexpr int kFrames = 1 << 20;

// What rides on the noise: nothing, two strong carriers (amplitudes 20,000
// and 2,000, well inside full scale), or a dozen weak ones across the band,
// as a broadcast band quantised at a margin looks (values within about a
// hundred, weights settling past 2^15).
enum class Carriers { none, strong, weakBand };

// Interleaved I, Q: Gaussian noise of `rms` per component with the carriers.
std::vector<int16_t> makeIq(int frames, double rms, Carriers carriers, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, rms);
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        double i = nd(gen), q = nd(gen);
        if (carriers == Carriers::strong) {
            i += 20'000 * std::cos(2 * M_PI * 0.1003 * n) + 2'000 * std::cos(-2 * M_PI * 0.2711 * n);
            q += 20'000 * std::sin(2 * M_PI * 0.1003 * n) + 2'000 * std::sin(-2 * M_PI * 0.2711 * n);
        } else if (carriers == Carriers::weakBand) {
            constexpr int kCount = 12;
            for (int k = 0; k < kCount; ++k) {
                const double cycles = -0.45 + 0.9 * (k + 0.37) / kCount;  // per frame
                const double amplitude = 15.0 / (1 + 0.3 * k);
                i += amplitude * std::cos(2 * M_PI * cycles * n + k);
                q += amplitude * std::sin(2 * M_PI * cycles * n + k);
            }
        }
        v[2 * static_cast<size_t>(n)] = static_cast<int16_t>(std::clamp(std::lround(i), -32768L, 32767L));
        v[2 * static_cast<size_t>(n) + 1] = static_cast<int16_t>(std::clamp(std::lround(q), -32768L, 32767L));
    }
    return v;
}

// ---- predictor and Rice coder, one 16,384-frame packet per call ----

void predictorBench(benchmark::State& state, bool fast) {
    if (fast && !zovizid::platform::hostHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto iq = makeIq(16'384, 100.0, Carriers::none, 1);
    iqpush::Predictor p;
    p.selectProfile(0, nullptr);
    p.setFastPathAllowed(fast);
    bool raw = false;
    iqpush::PacketBuffer payload;
    for (auto _ : state) {
        p.encode(iq.data(), static_cast<int>(iq.size()), payload, raw, nullptr);
        benchmark::DoNotOptimize(payload.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(16'384.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void BM_PredictorAvx2(benchmark::State& state) { predictorBench(state, true); }
void BM_PredictorScalar(benchmark::State& state) { predictorBench(state, false); }
BENCHMARK(BM_PredictorAvx2);
BENCHMARK(BM_PredictorScalar);

// The order-16 complex kernel alone, one 16,384-frame packet per call; the
// state carries over, so the weights have settled after the first calls.
// Over noise alone they stay far below 2^14 and never leak; the strong
// carriers bring them near it, where the kernel switches between its
// leak-free and leaking loops; the weak band takes them past 2^15 over small
// values (the kernel's 32-bit lanes), as a 10 MS/s stream at a margin does.
void BM_Complex16Kernel(benchmark::State& state) {
    if (!zovizid::platform::hostHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int frames = 16'384;
    const auto iq = makeIq(frames, static_cast<double>(state.range(0)), static_cast<Carriers>(state.range(1)), 1);
    std::vector<int32_t> residuals(iq.size());
    iqpush::Complex16State st{};
    for (auto _ : state) {
        iqpush::complex16KernelAvx2(&st, iq.data(), residuals.data(), frames, 16);
        benchmark::DoNotOptimize(residuals.data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Complex16Kernel)
    ->Args({100, 0})
    ->Args({3, 0})
    ->Args({100, 1})
    ->Args({1, 2})
    ->ArgNames({"rms", "carriers"});

// The kernel over a recording: IQPUSH_BENCH_IQ names a file of interleaved
// little-endian int16 (I, Q) frames (as a stream at a margin hands the
// codec), run through in 16,384-frame packets with the state carried
// over, at IQPUSH_BENCH_STEP (16 if unset). Without the file it is skipped.
void BM_Complex16KernelRecorded(benchmark::State& state) {
    const char* path = std::getenv("IQPUSH_BENCH_IQ");
    if (path == nullptr || !zovizid::platform::hostHasAvx2()) {
        state.SkipWithError("no IQPUSH_BENCH_IQ or no AVX2");
        return;
    }
    // At most the last 2^23 frames (32 MiB).
    const std::vector<int16_t> iq = vs_bench::recordingTail(path, size_t{1} << 23);
    constexpr int kPacket = 16'384;
    const auto packets = iq.size() / (2 * size_t{kPacket});
    if (packets == 0) {
        state.SkipWithError("recording shorter than a packet");
        return;
    }
    const char* stepText = std::getenv("IQPUSH_BENCH_STEP");
    const int64_t step = stepText != nullptr ? std::atoll(stepText) : 16;
    std::vector<int32_t> residuals(2 * kPacket);
    iqpush::Complex16State st{};
    size_t next = 0;
    for (auto _ : state) {
        iqpush::complex16KernelAvx2(&st, iq.data() + 2 * kPacket * next, residuals.data(), kPacket, step);
        benchmark::DoNotOptimize(residuals.data());
        next = next + 1 == packets ? 0 : next + 1;
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(kPacket) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Complex16KernelRecorded);

// ---- whole engine pass: push, drain, pop ----

struct PassResult {
    double bytes = 0;
    double frames = 0;
};

// Pushes the IQ, drains and pops; returns the stream's running totals.
PassResult runEngine(iqpush::Engine& e, const std::vector<int16_t>& iq, std::vector<uint8_t>& buf) {
    const size_t frames = iq.size() / 2;
    std::vector<int16_t> i(frames), q(frames);
    for (size_t f = 0; f < frames; ++f) {
        i[f] = iq[2 * f];
        q[f] = iq[2 * f + 1];
    }
    // Steady streaming: the consumer pops after every block, so packet
    // buffers come back to the spare pool as they would in a session.
    iqpush::Stats s;
    for (size_t at = 0; at < frames; at += 65'536) {
        e.pushIq16(i.data() + at, q.data() + at, static_cast<int>(std::min<size_t>(65'536, frames - at)));
        e.drain();
        while (e.popPacket(buf.data(), static_cast<int>(buf.size()), &s) > 0) {
        }
    }
    return {s.bytes, s.rawBytes / 4};
}

// Arguments: margin dB, carriers (0/1), noise rms per component. One stream
// runs through all iterations, so the noise estimate has settled (it needs
// 0.1 s of output) before the timed passes begin.
void BM_EnginePass(benchmark::State& state) {
    const double margin = static_cast<double>(state.range(0));
    const bool carriers = state.range(1) != 0;
    const double rms = static_cast<double>(state.range(2));
    const auto iq = makeIq(kFrames, rms, carriers ? Carriers::strong : Carriers::none, 7);
    std::vector<uint8_t> buf(1 << 20);
    iqpush::Engine e(false);
    e.setMargin(margin);
    e.beginTuner(true, 10'000'000, 0, 0);
    for (int warm = 0; warm < 3; ++warm) {
        runEngine(e, iq, buf);
    }
    const PassResult before = runEngine(e, iq, buf);
    PassResult last = before;
    for (auto _ : state) {
        last = runEngine(e, iq, buf);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    const double frames = last.frames - before.frames;
    state.counters["bits_per_sample"] = frames > 0 ? 8.0 * (last.bytes - before.bytes) / frames : 0.0;
}
BENCHMARK(BM_EnginePass)
    ->ArgsProduct({{0, 10, 13, 16, 20, 26}, {0, 1}, {100}})
    ->ArgNames({"margin", "carriers", "rms"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePass)
    ->ArgsProduct({{0, 20}, {0}, {20, 30, 300}})
    ->ArgNames({"margin", "carriers", "rms"})
    ->Unit(benchmark::kMillisecond);

// ---- a listener's codec on its tuner's store against one on its own ring ----

// CPU time of this thread, ns.
double threadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// The same frames, blocks of an RSP1A at 10 MS/s, to an engine on its own
// ring and to one on a store; each drains after a worker's batch (60 ms of
// blocks, more than a processor's own cache holds, as a worker finds them)
// and its packets are popped. Only the draining and popping are timed: the work
// of each listener's codec (the store's append is the tuner's, once for all
// its listeners). Argument: the margin, dB.
void BM_EngineInputPaired(benchmark::State& state) {
    constexpr int kBlock = 8'064;
    const double margin = static_cast<double>(state.range(0));
    const auto iq = makeIq(kFrames, 100.0, Carriers::none, 7);
    std::vector<int16_t> i(kFrames), q(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        i[static_cast<size_t>(f)] = iq[2 * static_cast<size_t>(f)];
        q[static_cast<size_t>(f)] = iq[2 * static_cast<size_t>(f) + 1];
    }
    std::vector<uint8_t> buf(1 << 20);
    iqpush::Engine ring(false), shared(false);
    auto store = std::make_shared<iqpush::FrameStore>();
    ring.setMargin(margin);
    shared.setMargin(margin);
    ring.beginTuner(true, 10'000'000, 0, 0);
    shared.beginShared(10'000'000, store, 0);
    double ringNs = 0.0, storeNs = 0.0;
    auto drainAndPop = [&](iqpush::Engine& e) {
        const double t0 = threadNs();
        e.drain();
        while (e.popPacket(buf.data(), static_cast<int>(buf.size()), nullptr) > 0) {
        }
        return threadNs() - t0;
    };
    auto once = [&](bool timed) {
        for (int at = 0, b = 0; at < kFrames; at += kBlock, ++b) {
            const int n = std::min(kBlock, kFrames - at);
            ring.pushIq16(i.data() + at, q.data() + at, n);
            store->append(i.data() + at, q.data() + at, static_cast<uint64_t>(n));
            shared.shareUpTo(store->end());
            if (b % 74 == 73 || at + n == kFrames) {
                const double r = drainAndPop(ring);
                const double s = drainAndPop(shared);
                if (timed) {
                    ringNs += r;
                    storeNs += s;
                }
            }
        }
    };
    for (int warm = 0; warm < 2; ++warm) once(false);  // the noise estimates settle
    for (auto _ : state) once(true);
    const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
    state.counters["ring_ns_per_frame"] = ringNs / frames;
    state.counters["store_ns_per_frame"] = storeNs / frames;
    state.counters["store_vs_ring"] = ringNs > 0.0 ? storeNs / ringNs : 0.0;
    iqpush::Stats s;
    shared.popPacket(nullptr, 0, &s);
    state.counters["store_missed"] = s.missed;
}
BENCHMARK(BM_EngineInputPaired)->Arg(0)->Arg(10)->Arg(13)->Arg(20)->ArgName("margin")->Unit(benchmark::kMillisecond);

// ---- the same IQ through zstd -19 and flac, for comparison ----

double compressedBits(const std::string& command, const std::string& outPath, double frames) {
    if (std::system(command.c_str()) != 0) {
        return -1.0;
    }
    std::ifstream f(outPath, std::ios::binary | std::ios::ate);
    return f ? 8.0 * static_cast<double>(f.tellg()) / frames : -1.0;
}

// Arguments: carriers (0/1), noise rms per component. Lossless sizes only.
void BM_ReferenceCompressors(benchmark::State& state) {
    const bool carriers = state.range(0) != 0;
    const double rms = static_cast<double>(state.range(1));
    const int frames = 1 << 19;
    const auto iq = makeIq(frames, rms, carriers ? Carriers::strong : Carriers::none, 7);
    char dir[] = "/tmp/iqpush-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temp dir");
        return;
    }
    const std::string raw = std::string(dir) + "/iq.raw";
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * 2));
    }
    double zstdBits = 0, flacBits = 0, ownBits = 0;
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state) {
        zstdBits = compressedBits("/usr/bin/zstd -19 -q -f -o " + raw + ".zst " + raw, raw + ".zst", frames);
        flacBits = compressedBits("/usr/bin/flac -s -8 -f --force-raw-format --endian=little --sign=signed "
                                  "--channels=2 --bps=16 --sample-rate=48000 -o " + raw + ".flac " + raw,
                                  raw + ".flac", frames);
        iqpush::Engine e(false);
        e.beginTuner(true, 10'000'000, 0, 0);
        const PassResult r = runEngine(e, iq, buf);
        ownBits = 8.0 * r.bytes / r.frames;
    }
    std::remove((raw + ".zst").c_str());
    std::remove((raw + ".flac").c_str());
    std::remove(raw.c_str());
    rmdir(dir);
    state.counters["zstd19_bits"] = zstdBits;
    state.counters["flac_bits"] = flacBits;
    state.counters["iqpush_bits"] = ownBits;
    state.counters["iqpush_ratio"] = ownBits > 0 ? 32.0 / ownBits : 0.0;
}
BENCHMARK(BM_ReferenceCompressors)
    ->ArgsProduct({{0, 1}, {30, 100, 300}})
    ->ArgNames({"carriers", "rms"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
