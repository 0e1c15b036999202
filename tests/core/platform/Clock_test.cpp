/*
 * Checks the clock helpers against the system's own clocks and ids: sleeps are timed with the
 * steady clock, and wall time is bracketed by two direct readings. The sleep test also bombards
 * its own thread with signals, using a handler and counter shared at file level.
 */
#include "core/platform/Clock.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "core/platform/StopSignal.h"

namespace zovizid::platform {
namespace {

std::atomic<int> signalsSeen{0};

// Runs in signal context, so it does no more than bump an atomic counter.
extern "C" void countSignal(int) {
    signalsSeen.fetch_add(1);
}

TEST(Clock, SleepInterruptedBySignalsLastsItsFullTime) {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: nanosleep sees EINTR
    struct sigaction previous {};
    // Must be in place before the interrupter starts, because the default action of SIGUSR1 ends
    // the process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    signalsSeen = 0;
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    // One signal about every 5 ms gives some 30 interruptions in a 150 ms sleep.
    std::thread interrupter([&] {
        while (!done.load()) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int64_t start = steadyNow();
    sleepMs(150);
    const int64_t elapsedNs = steadyNow() - start;
    done = true;
    // Joined before the old handler returns, so no further signal can be sent under the previous
    // action.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(signalsSeen.load(), 0);
    EXPECT_GE(elapsedNs, 150LL * 1000000);
}

// Bracketed by the precise system clock: time() reads the coarse clock,
// which may still show the last second a few milliseconds into the next.
TEST(Clock, WallClockIsMicrosecondsSinceEpoch) {
    auto systemMicros = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    };
    const int64_t before = systemMicros();
    const int64_t micros = wallClockMicros();
    const int64_t after = systemMicros();
    EXPECT_GE(micros, before);
    EXPECT_LE(micros, after);
}

TEST(Clock, SteadyClockIsNanosecondsAndNeverGoesBack) {
    const int64_t first = steadyNow();
    sleepMs(20);
    const int64_t second = steadyNow();
    EXPECT_GE(second - first, 20LL * 1000000);
}

TEST(Clock, ThreadIdIsTheKernelId) {
    // On Linux the main thread's kernel id equals the process id.
    EXPECT_EQ(threadId(), static_cast<int>(::getpid()));  // gtest runs on the main thread
    int other = 0;
    std::thread t([&] { other = threadId(); });
    t.join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, threadId());
}

TEST(StopSignals, NeverStopNeverAsks) {
    NeverStop never;
    StopSignal& signal = never;
    EXPECT_FALSE(signal.stopRequested());
}

}  // namespace
}  // namespace zovizid::platform
