// Costs of the named-object layer that the receiver service and the client
// half exchange every command and every IQ slot through.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "client/OsShim.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/Mutex.h"
#include "core/platform/web_shm/Semaphore.h"

namespace {

namespace web_shm = zovizid::platform::web_shm;

// Uncontended: one atomic operation each way, no system call.
void BM_MutexLockUnlockUncontended(benchmark::State& state) {
    auto mutex = web_shm::Mutex::createLocal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex->lock(0));
        benchmark::DoNotOptimize(mutex->unlock());
    }
}
BENCHMARK(BM_MutexLockUnlockUncontended);

void BM_SemaphorePostWaitUncontended(benchmark::State& state) {
    auto semaphore = web_shm::Semaphore::createLocal(0, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(semaphore->post(1, nullptr));
        benchmark::DoNotOptimize(semaphore->wait(0));
    }
}
BENCHMARK(BM_SemaphorePostWaitUncontended);

// A command and its answer between two threads, as the global channel does.
void BM_SemaphorePingPong(benchmark::State& state) {
    auto ping = web_shm::Semaphore::createLocal(0, 1);
    auto pong = web_shm::Semaphore::createLocal(0, 1);
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (ping->wait(10) == web_shm::kOk) {
                pong->post(1, nullptr);
            }
        }
    });
    for (auto _ : state) {
        ping->post(1, nullptr);
        pong->wait(0xFFFFFFFFu);
    }
    stop = true;
    responder.join();
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

void BM_MutexContended(benchmark::State& state) {
    static auto* mutex = web_shm::Mutex::createLocal().release();
    for (auto _ : state) {
        mutex->lock(0xFFFFFFFFu);
        benchmark::ClobberMemory();
        mutex->unlock();
    }
}
BENCHMARK(BM_MutexContended)->Threads(2)->Threads(4)->UseRealTime();

// The shim adds a checked handle look-up to every call.
void BM_ShimSemaphorePostWait(benchmark::State& state) {
    void* semaphore = nullptr;
    zovizid_SemaphoreCreate(&semaphore, 0, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zovizid_SemaphorePost(semaphore, 1, nullptr));
        benchmark::DoNotOptimize(zovizid_SemaphoreWait(semaphore, 0));
    }
    zovizid_SemaphoreClose(&semaphore);
}
BENCHMARK(BM_ShimSemaphorePostWait);

// A detail line under an error threshold costs only the level test.
void BM_LoggerDroppedLine(benchmark::State& state) {
    struct NullSink final : zovizid::platform::LogSink {
        void write(int, const std::string&) override {}
    } sink;
    zovizid::platform::Logger logger(&sink, "zovizid_apiService", 3);
    for (auto _ : state) {
        logger.log(1, "bench", "value %d", 42);
    }
}
BENCHMARK(BM_LoggerDroppedLine);

}  // namespace
