// Pages with narrow channels on one receiver: real sessions on a real
// shared receiver, the receiver played by a thread that hands it noise
// blocks paced at its rate, every page asking for the same spread of 12 kHz
// channels (so they share one plan and its banks); the connections count
// what they are given and throw it away. Optionally one more page sends a
// fresh list without pause (the same list, or one that moves), to see
// what it costs the others.
//
// Reported per run: CPU of the process per channel and the channels one
// core carries; the stream thread's time per block and how far it fell
// behind the receiver's pace (a receiver that is not taken from in time
// drops samples); resident memory per added session (connected and
// streaming, no channels yet) and per added channel; the peak.
// Memory figures want one process per configuration:
//   build/bench/chan_sessions_bench --benchmark_filter='BM_ChannelSessions/sessions:4/channels:33/'
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchPage.h"
#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/session/FakeRxApi.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"

namespace {

using sarv::test::FakeRxApi;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBlock = 65'536;
constexpr double kSeconds = 4.0;
constexpr double kCentreHz = 100e6;

// A connection that also counts channel starts and packets.
class CountingLink final : public vs_bench::BenchLink {
public:
    long writeRaw(const char*, size_t length) override {
        packets_.fetch_add(1, std::memory_order_relaxed);
        return static_cast<long>(length);
    }
    // Waits until n channels started, or the stream thread is done.
    bool waitStarts(int n, const std::atomic<bool>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return starts_ >= n || done.load(); });
        return starts_ >= n;
    }
    void wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    uint64_t packets() const { return packets_.load(); }

private:
    void onText(const std::string& text) override {
        if (text.rfind("{\"type\":\"chan\"", 0) == 0 && text.find("\"sample_rate\"") != std::string::npos) ++starts_;
    }

    int starts_ = 0;  // guarded by mutex_
    std::atomic<uint64_t> packets_{0};
};

using Page = vs_bench::BenchPage<CountingLink>;

using vs_bench::cpuSeconds;
using vs_bench::percentile;
using vs_bench::statusKib;

// count 12 kHz channels spread over most of the band; shift moves them (a
// fresh page sends a new spread each time).
std::string channelList(int count, double rate, double shiftHz) {
    std::string list = "[";
    for (int c = 0; c < count; ++c) {
        if (c) list += ",";
        const double offset = -0.45 * rate + 0.9 * rate * (c + 0.5) / count + shiftHz;
        list += "{\"id\":" + std::to_string(c) + ",\"rf_hz\":" + std::to_string(std::llround(kCentreHz + offset)) +
                ",\"rate\":12000}";
    }
    return list + "]";
}

// range(0) sessions, range(1) channels each, range(2) the rate in kS/s,
// range(3) 1: one more page sends the same fresh list of 33 channels without
// pause; 2: the same, each list moved by a few kHz from the last.
void BM_ChannelSessions(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    const int perSession = static_cast<int>(state.range(1));
    const double rate = static_cast<double>(state.range(2)) * 1e3;
    const bool freshPage = state.range(3) != 0;
    const bool freshMoves = state.range(3) == 2;
    for (auto _ : state) {
        sarv::test::FakeLister lister;
        lister.set({sarv::test::receiver("1000AB1234", 255, "RSP1A")});
        FakeRxApi api;
        api.setListing({sarv::test::listedDevice("1000AB1234", 255)});
        sarv::Options options;
        options.maxMargin = {0.0, 0.0};
        sarv::HubHooks hooks;
        hooks.log = [](const std::string&) {};
        hooks.passPeriod = std::chrono::hours(1);
        sarv::useSharedReceivers(hooks, api);
        sarv::Hub hub(lister, options, std::move(hooks));

        std::vector<short> i(kBlock), q(kBlock);
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (unsigned k = 0; k < kBlock; ++k) {
            i[k] = static_cast<short>(std::lround(noise(rng)));
            q[k] = static_cast<short>(std::lround(noise(rng)));
        }
        auto playBlock = [&](uint32_t n) {
            zovizid_api_StreamCbParamsT p{};
            p.firstSampleNum = n * kBlock;
            p.numSamples = kBlock;
            (void)api.block(0, i.data(), q.data(), &p, kBlock);
        };

        const double rssStart = statusKib("VmRSS:");
        std::vector<std::unique_ptr<Page>> pages;
        const int total = sessions + (freshPage ? 1 : 0);
        for (int n = 0; n < total; ++n) {
            auto page = std::make_unique<Page>();
            auto link = std::make_unique<CountingLink>();
            page->link = link.get();
            page->session = std::make_unique<sarv::Session>(hub, std::move(link));
            hub.addSession(page->session.get());
            page->send("{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"}");
            page->call("\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\"");
            if (n == 0) {
                page->call("\"fn\":\"GetDeviceParams\"");
                api.dev.fsFreq.fsHz = rate;
                api.a.tunerParams.rfFreq.rfHz = kCentreHz;
            }
            page->call("\"fn\":\"Init\"");
            pages.push_back(std::move(page));
        }
        // Each session's wide stream engines are made at its Init.
        const double rssSessions = statusKib("VmRSS:");
        // Asked for before the first block, so no wide stream starts.
        for (int n = 0; n < sessions; ++n) pages[n]->send("{\"type\":\"channels\",\"tuner\":0,\"list\":" +
                                                         channelList(perSession, rate, 0.0) + "}");

        const auto start = Clock::now();
        std::atomic<bool> done{false};
        std::vector<double> blockUs, lagMs;
        std::vector<Clock::time_point> blockAt;
        double streamCpuS = 0;
        std::thread receiver([&] {
            pthread_setname_np(pthread_self(), "rx-stream");
            const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const int blocks = static_cast<int>(kSeconds * rate / kBlock);
            for (int b = 0; b < blocks; ++b) {
                const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * b * kBlock / rate));
                std::this_thread::sleep_until(due);
                const auto t0 = Clock::now();
                playBlock(static_cast<uint32_t>(b));
                const auto t1 = Clock::now();
                blockUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                blockAt.push_back(t0);
                // How late the block was handed back against the next one's due time.
                const auto next = due + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kBlock / rate));
                lagMs.push_back(std::chrono::duration<double, std::milli>(t1 - next).count());
            }
            streamCpuS = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
            done.store(true);
            for (auto& p : pages) p->link->wake();
        });
        // Everything measured from the moment every channel runs.
        bool running = true;
        for (int n = 0; n < sessions; ++n) running = pages[n]->link->waitStarts(perSession, done) && running;
        const double rssChannels = statusKib("VmRSS:");
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto measured = Clock::now();
        std::vector<uint64_t> packets0;
        for (auto& p : pages) packets0.push_back(p->link->packets());
        uint64_t freshLists = 0;
        if (freshPage) {
            Page& fresh = *pages.back();
            while (!done.load()) {
                fresh.send("{\"type\":\"channels\",\"tuner\":0,\"fresh\":true,\"list\":" +
                           channelList(33, rate, freshMoves ? 1000.0 * static_cast<double>(freshLists % 7) : 0.0) + "}");
                ++freshLists;
            }
        }
        receiver.join();
        const double rssRunning = statusKib("VmRSS:");
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double elapsed = std::chrono::duration<double>(Clock::now() - measured).count();
        state.SetIterationTime(elapsed);

        const int channels = sessions * perSession;
        uint64_t packets = 0;
        for (int n = 0; n < sessions; ++n) packets += pages[n]->link->packets() - packets0[n];
        state.counters["all_started"] = running ? 1 : 0;
        state.counters["cpu_pct"] = 100.0 * cpu / elapsed;
        state.counters["cpu_pct_per_channel"] = 100.0 * cpu / elapsed / channels;
        state.counters["channels_per_core"] = channels / (cpu / elapsed);
        state.counters["stream_cpu_pct"] = 100.0 * streamCpuS / kSeconds;
        state.counters["block_us_median"] = percentile(blockUs, 0.5);
        state.counters["block_us_max"] = percentile(blockUs, 1.0);
        state.counters["block_period_us"] = 1e6 * kBlock / rate;
        state.counters["lag_ms_max"] = percentile(lagMs, 1.0);
        state.counters["late_blocks"] =
            static_cast<double>(std::count_if(lagMs.begin(), lagMs.end(), [](double l) { return l > 0.0; }));
        // Once every channel ran for a second: the cost of running
        // them (and of the fresh lists), not of starting them.
        std::vector<double> steadyUs, steadyLagMs;
        for (size_t b = 0; b < blockUs.size(); ++b) {
            if (blockAt[b] < measured + std::chrono::seconds(1)) continue;
            steadyUs.push_back(blockUs[b]);
            steadyLagMs.push_back(lagMs[b]);
        }
        state.counters["steady_block_us_p99"] = percentile(steadyUs, 0.99);
        state.counters["steady_block_us_max"] = percentile(steadyUs, 1.0);
        state.counters["steady_lag_ms_max"] = percentile(steadyLagMs, 1.0);
        state.counters["steady_late_blocks"] = static_cast<double>(
            std::count_if(steadyLagMs.begin(), steadyLagMs.end(), [](double l) { return l > 0.0; }));
        state.counters["steady_blocks"] = static_cast<double>(steadyUs.size());
        state.counters["packets_per_s_per_channel"] = static_cast<double>(packets) / elapsed / channels;
        state.counters["fresh_lists"] = static_cast<double>(freshLists);
        state.counters["rss_kib_per_session"] = (rssSessions - rssStart) / total;
        state.counters["rss_kib_per_channel"] = (rssChannels - rssSessions) / channels;
        // After seconds of signal, every ring has been written through.
        state.counters["rss_kib_per_channel_running"] = (rssRunning - rssSessions) / channels;
        state.counters["peak_rss_kib"] = statusKib("VmHWM:");

        for (auto& p : pages) p->call("\"fn\":\"Uninit\"");
        for (auto& p : pages) {
            p->session->finish();
            hub.removeSession(p->session.get());
        }
        pages.clear();
    }
}

BENCHMARK(BM_ChannelSessions)
    ->ArgNames({"sessions", "channels", "ksps", "fresh"})
    ->Args({1, 33, 10'000, 0})
    ->Args({4, 33, 10'000, 0})
    ->Args({10, 33, 10'000, 0})
    ->Args({16, 33, 2'000, 0})
    ->Args({1, 1, 10'000, 0})
    ->Args({1, 10, 10'000, 0})
    ->Args({4, 33, 10'000, 1})
    ->Args({4, 33, 10'000, 2})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
