// Pages streaming one receiver: a controller and N listeners (margins 0, 10
// and 20 in turn) on real sessions and a real shared receiver, the receiver
// played by a thread that hands it tone-over-noise blocks paced at the
// receiver's rate; the connections count what they are given and throw it
// away. Reported per run: CPU of the process and of each kind of thread
// (the codec workers "iqpush", "sarv-send", the receiver's stream thread),
// bytes per second per listener for each margin against the raw 16-bit
// rate, the stream thread's time per block, packet latency (arrival against
// "start_ns" plus the samples up to the packet's end over the rate), and
// resident memory per added session; all after a warm-up second.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchPage.h"
#include "ThreadCpu.h"
#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/session/FakeRxApi.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"

namespace {

using sarv::test::FakeRxApi;
using vs_bench::percentile;
using vs_bench::statusKib;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBlock = 8064;  // eight of the receiver's packets
// The first second is left out of every figure: it holds the streams'
// starts and the first pass through each engine's input ring (page faults).
constexpr double kWarmUpSeconds = 1.0;
constexpr double kSeconds = 3.0;

int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A connection that also keeps its packets' latencies: the arrival of each
// packet against the stream's "start_ns" plus the samples up to the packet's
// end over the rate. "start_ns" is the codec's start, when the first block
// had come, so the samples were taken up to a block earlier than this counts
// from. Only packets that arrive from measureFromNs on count.
class CountingLink final : public vs_bench::BenchLink {
public:
    long writeRaw(const char*, size_t length) override {
        const int64_t now = wallNs();
        std::lock_guard<std::mutex> lock(mutex_);
        ++packets_;
        if (startNs_ > 0 && now >= measureFromNs.load(std::memory_order_relaxed)) {
            const double due =
                static_cast<double>(startNs_) + 1e9 * static_cast<double>(packets_ * packetFrames_) / rate;
            latencyMs_.push_back((static_cast<double>(now) - due) / 1e6);
        }
        return static_cast<long>(length);
    }
    std::vector<double> takeLatencies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(latencyMs_);
    }
    double rate = 2e6;
    std::atomic<int64_t> measureFromNs{INT64_MAX};

private:
    void onText(const std::string& text) override {
        if (text.rfind("{\"type\":\"stream\"", 0) != 0) return;
        const size_t start = text.find("\"start_ns\":\"");
        const size_t frames = text.find("\"packet_frames\":");
        if (start == std::string::npos || frames == std::string::npos) return;
        startNs_ = std::atoll(text.c_str() + start + 12);
        packetFrames_ = std::atoll(text.c_str() + frames + 16);
        packets_ = 0;
    }

    int64_t startNs_ = 0;            // guarded by mutex_
    int64_t packetFrames_ = 0;       // guarded by mutex_
    int64_t packets_ = 0;            // guarded by mutex_
    std::vector<double> latencyMs_;  // guarded by mutex_
};

using Page = vs_bench::BenchPage<CountingLink>;

// Sets once and wakes the waiter: the receiver thread's end of its warm-up.
class Flag {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;  // guarded by mutex_
};

void BM_ListenersOfOneReceiver(benchmark::State& state) {
    const int listeners = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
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

        const double rssStart = statusKib("VmRSS:");
        std::vector<std::unique_ptr<Page>> pages;
        for (int n = 0; n <= listeners; ++n) {
            auto page = std::make_unique<Page>();
            auto link = std::make_unique<CountingLink>();
            link->rate = rate;
            page->link = link.get();
            page->session = std::make_unique<sarv::Session>(hub, std::move(link));
            hub.addSession(page->session.get());
            page->send("{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"}");
            if (n > 0) {
                const int margin = (n - 1) % 3 * 10;
                page->send("{\"type\":\"set_min_margin\",\"min_margin\":" + std::to_string(margin) + "}");
            }
            page->call("\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\"");
            if (n == 0) {
                page->call("\"fn\":\"GetDeviceParams\"");
                api.dev.fsFreq.fsHz = rate;
            }
            page->call("\"fn\":\"Init\"");
            pages.push_back(std::move(page));
        }

        // The receiver's stream thread: tone over noise, paced at the rate.
        // Block b is handed over once its last sample is taken, at
        // start + (b + 1) blocks, sample 0 being taken at start.
        std::vector<short> i(kBlock * 16), q(kBlock * 16);
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (size_t k = 0; k < i.size(); ++k) {
            const double ph = 2 * M_PI * 0.125 * static_cast<double>(k);
            i[k] = static_cast<short>(std::lround(3000 * std::cos(ph) + noise(rng)));
            q[k] = static_cast<short>(std::lround(3000 * std::sin(ph) + noise(rng)));
        }
        const int warmBlocks = static_cast<int>(kWarmUpSeconds * rate / kBlock);
        const int blocks = warmBlocks + static_cast<int>(kSeconds * rate / kBlock);
        std::vector<double> blockUs;
        double streamCpuS = 0;
        Flag warm;
        const auto start = Clock::now();
        std::thread receiver([&] {
            pthread_setname_np(pthread_self(), "rx-stream");
            double cpu0 = 0;
            for (int b = 0; b < blocks; ++b) {
                if (b == warmBlocks) {
                    const int64_t from = wallNs();
                    for (auto& p : pages) p->link->measureFromNs.store(from);
                    cpu0 = vs_bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                    warm.set();
                }
                std::this_thread::sleep_until(start +
                                              std::chrono::nanoseconds(static_cast<int64_t>(1e9 * (b + 1) * kBlock / rate)));
                zovizid_api_StreamCbParamsT p{};
                p.firstSampleNum = static_cast<uint32_t>(b) * kBlock;
                p.numSamples = kBlock;
                const size_t at = static_cast<size_t>(b % 16) * kBlock;
                const auto t0 = Clock::now();
                (void)api.block(0, &i[at], &q[at], &p, kBlock);
                if (b >= warmBlocks)
                    blockUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            streamCpuS = vs_bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        });
        warm.wait();
        const auto measured = Clock::now();
        const auto before = bench_cpu::threadCpu();
        const double rssStreaming = statusKib("VmRSS:");
        std::vector<uint64_t> bytes0;
        for (auto& p : pages) bytes0.push_back(p->session->binaryBytes());
        receiver.join();
        const auto after = bench_cpu::threadCpu();
        const double elapsed = std::chrono::duration<double>(Clock::now() - measured).count();
        const double rssStreamed = statusKib("VmRSS:");
        state.SetIterationTime(elapsed);

        std::map<int, double> bytesByMargin;
        std::map<int, int> pagesByMargin;
        for (int n = 1; n <= listeners; ++n) {
            const int margin = (n - 1) % 3 * 10;
            bytesByMargin[margin] += static_cast<double>(pages[n]->session->binaryBytes() - bytes0[n]);
            ++pagesByMargin[margin];
        }
        std::vector<double> latency;
        for (auto& p : pages) {
            auto l = p->link->takeLatencies();
            latency.insert(latency.end(), l.begin(), l.end());
        }
        // Every thread of the process: the sessions', the codecs', the
        // receiver's (its own clock gives the same figure) and the rest.
        double total = 0;
        std::map<std::string, double> kinds;
        for (const auto& [name, used] : bench_cpu::usedByName(before, after)) {
            total += used;
            kinds[name] += used;
        }
        const double raw = 4 * rate;  // bytes per second of 16-bit IQ
        state.counters["cpu_process_pct"] = 100 * total / elapsed;
        state.counters["cpu_iqpush_pct"] = 100 * kinds["iqpush"] / elapsed;
        state.counters["cpu_send_pct"] = 100 * kinds["sarv-send"] / elapsed;
        state.counters["cpu_stream_pct"] = 100 * streamCpuS / elapsed;
        state.counters["cpu_other_pct"] =
            100 * (total - kinds["iqpush"] - kinds["sarv-send"] - kinds["rx-stream"]) / elapsed;
        state.counters["block_us_median"] = percentile(blockUs, 0.5);
        state.counters["block_us_p99"] = percentile(blockUs, 0.99);
        state.counters["latency_ms_median"] = percentile(latency, 0.5);
        state.counters["latency_ms_p99"] = percentile(latency, 0.99);
        for (const auto& [margin, bytes] : bytesByMargin) {
            state.counters["bytes_ratio_m" + std::to_string(margin)] =
                bytes / pagesByMargin[margin] / elapsed / raw;
        }
        state.counters["rss_kb_per_session"] = (rssStreaming - rssStart) / (listeners + 1);
        // After the stream ran: what the sessions' buffers grew to.
        state.counters["rss_kb_per_session_end"] = (rssStreamed - rssStart) / (listeners + 1);
        state.counters["peak_rss_kb"] = statusKib("VmHWM:");

        for (auto& p : pages) p->call("\"fn\":\"Uninit\"");
        for (auto& p : pages) {
            p->session->finish();
            hub.removeSession(p->session.get());
        }
        pages.clear();
    }
}

BENCHMARK(BM_ListenersOfOneReceiver)
    ->ArgsProduct({{0, 1, 5, 10, 20, 30}, {2'000'000}})
    ->ArgsProduct({{0, 1, 5, 10}, {10'000'000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
