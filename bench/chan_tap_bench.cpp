// Narrow channels through the whole path but the socket: the tuner's stage
// (conversion and bank transforms), every session's bank channels, the
// "sarv-chan" coding and the send thread's packet search, at 10 MS/s.
// Counters: "channels_per_core" from the process's CPU time per second of
// signal; "rss_kib_per_channel" and "rss_kib_per_session" from the resident
// set before and after the sessions' taps came and their channels ran.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "server/chan/ChanTap.h"

namespace {

constexpr double kRate = 10'000'000.0;
constexpr double kCentre = 100'000'000.0;
constexpr unsigned kBlock = 65'536;

double residentKib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double kib = 0.0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtod(line + 6, nullptr);
    }
    std::fclose(f);
    return kib;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct BenchSession {
    std::mutex queueLock;
    std::deque<std::string> queue;
    std::atomic<uint32_t> streams{0};
    sarv::ChanTap tap{0, &streams};
    sarv::ChanTap tapB{1, &streams};
};

std::vector<short> noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1500.0);
    std::vector<short> v(kBlock);
    for (short& s : v) s = static_cast<short>(std::lround(n(rng)));
    return v;
}

// range(0) sessions, range(1) channels of 12 kHz each, spread over the band.
void BM_ChannelsPerCore(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    const int perSession = static_cast<int>(state.range(1));
    sarv::ChanStage stage;
    const double before = residentKib();
    std::vector<std::unique_ptr<BenchSession>> all;
    for (int s = 0; s < sessions; ++s) all.push_back(std::make_unique<BenchSession>());
    const double withSessions = residentKib();
    for (int s = 0; s < sessions; ++s) {
        std::vector<sarv::ChanReq> list;
        for (int c = 0; c < perSession; ++c) {
            const double offset = -4.5e6 + 9e6 * (c + 0.5 * s / sessions) / perSession;
            list.push_back({static_cast<uint32_t>(c), kCentre + offset, 12'000});
        }
        all[s]->tap.noteCentre(true, kCentre);
        all[s]->tap.request(std::move(list), false, false);
    }
    const std::vector<short> i = noise(1), q = noise(2);
    std::vector<uint8_t> packet(1 << 20);
    auto oneBlock = [&] {
        for (auto& s : all) {
            s->tap.poll(false, s->queueLock, s->queue, stage, kRate);
            s->tap.countBlock(kBlock);
        }
        stage.feed(i.data(), q.data(), kBlock);
        for (auto& s : all) {
            s->tap.waitDrained();
            std::lock_guard<std::mutex> guard(s->queueLock);
            int id = 0;
            while (s->tap.popPacket(packet.data(), static_cast<int>(packet.size()), &id) > 0) {}
            s->queue.clear();
        }
    };
    for (int warm = 0; warm < 20; ++warm) oneBlock();
    const double withChannels = residentKib();
    const double cpu0 = processCpuSeconds();
    int64_t blocks = 0;
    for (auto _ : state) {
        oneBlock();
        ++blocks;
    }
    const double cpu = processCpuSeconds() - cpu0;
    const double signalSeconds = static_cast<double>(blocks) * kBlock / kRate;
    const int channels = sessions * perSession;
    state.counters["cpu_pct"] = 100.0 * cpu / signalSeconds;
    state.counters["channels_per_core"] = channels / (cpu / signalSeconds);
    state.counters["rss_kib_per_session"] = (withSessions - before) / sessions;
    state.counters["rss_kib_per_channel"] = (withChannels - withSessions) / channels;
    for (auto& s : all) {
        std::lock_guard<std::mutex> guard(s->queueLock);
        s->tap.endAll(s->queue, "stopped");
    }
}
BENCHMARK(BM_ChannelsPerCore)
    ->Args({1, 33})
    ->Args({4, 33})
    ->Args({10, 33})
    ->Args({1, 1})
    ->Args({1, 10})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The stream thread's share of one block against the channel count: the
// tap's poll and the stage's feed (bank channels included), without coding.
void BM_StreamThreadPerBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    sarv::ChanStage stage;
    BenchSession s;
    std::vector<sarv::ChanReq> list;
    for (int c = 0; c < channels; ++c) list.push_back({static_cast<uint32_t>(c), kCentre - 4.5e6 + 9e6 * c / 33.0, 12'000});
    s.tap.noteCentre(true, kCentre);
    s.tap.request(std::move(list), false, false);
    const std::vector<short> i = noise(1), q = noise(2);
    std::vector<uint8_t> packet(1 << 20);
    for (auto _ : state) {
        s.tap.poll(false, s.queueLock, s.queue, stage, kRate);
        s.tap.countBlock(kBlock);
        stage.feed(i.data(), q.data(), kBlock);
        state.PauseTiming();
        s.tap.waitDrained();
        {
            std::lock_guard<std::mutex> guard(s.queueLock);
            int id = 0;
            while (s.tap.popPacket(packet.data(), static_cast<int>(packet.size()), &id) > 0) {}
            s.queue.clear();
        }
        state.ResumeTiming();
    }
    std::lock_guard<std::mutex> guard(s.queueLock);
    s.tap.endAll(s.queue, "stopped");
}
BENCHMARK(BM_StreamThreadPerBlock)->Arg(0)->Arg(1)->Arg(10)->Arg(33)->Unit(benchmark::kMicrosecond);

// What one fresh list costs the stream thread: it re-plans and restarts
// every channel. (The tap takes at most one list per 50 ms.) range(1) 1:
// each list moves every channel by a few kHz, so each channel's tables are
// built again; 0: the same list each time.
void BM_FreshListEveryBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const bool moving = state.range(1) != 0;
    sarv::ChanStage stage;
    std::mutex queueLock;
    std::deque<std::string> queue;
    std::atomic<uint32_t> streams{0};
    int64_t nowNs = 0;
    // Each block comes 50 ms after the last, so every list is taken.
    sarv::ChanTap tap(0, &streams, [&nowNs] { return nowNs; });
    std::vector<sarv::ChanReq> list;
    for (int c = 0; c < channels; ++c) list.push_back({static_cast<uint32_t>(c), kCentre - 4.5e6 + 9e6 * c / 33.0, 12'000});
    tap.noteCentre(true, kCentre);
    const std::vector<short> i = noise(1), q = noise(2);
    int64_t lists = 0;
    for (auto _ : state) {
        nowNs += sarv::ChanTap::kListPeriodNs;
        if (moving) {
            for (sarv::ChanReq& r : list) r.rfHz += (++lists % 2 == 0 ? 3000.0 : -3000.0);
        }
        tap.request(list, true, false);
        tap.poll(false, queueLock, queue, stage, kRate);
        tap.countBlock(kBlock);
        stage.feed(i.data(), q.data(), kBlock);
        state.PauseTiming();
        tap.waitDrained();
        queue.clear();
        state.ResumeTiming();
    }
    std::lock_guard<std::mutex> guard(queueLock);
    tap.endAll(queue, "stopped");
}
BENCHMARK(BM_FreshListEveryBlock)
    ->Args({1, 0})
    ->Args({33, 0})
    ->Args({33, 1})
    ->ArgNames({"channels", "moving"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
