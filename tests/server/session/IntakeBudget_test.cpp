#include "server/session/IntakeBudget.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sarv {
namespace {

constexpr int64_t kMs = 1'000'000;

// Each step: the worker's processor time for a frame, the time the frame
// came, and the wait the budget asks for after it.
struct Step {
    int64_t cpuNs;
    int64_t atNs;
    int64_t waitNs;
};

TEST(IntakeBudget, WaitsWhatAPageSpendsBeyondATenthOfAProcessor) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the burst is spent without a wait", {{50 * kMs, 0, 0}, {50 * kMs, 0, 0}}},
        {"beyond it, ten times the excess", {{100 * kMs, 0, 0}, {1 * kMs, 0, 10 * kMs}}},
        {"the wait pays it back",
         {{100 * kMs, 0, 0}, {1 * kMs, 0, 10 * kMs}, {0, 10 * kMs, 0}, {1 * kMs, 10 * kMs, 10 * kMs}}},
        {"a tenth of a processor goes on without a wait",
         {{100 * kMs, 0, 0}, {1 * kMs, 10 * kMs, 0}, {1 * kMs, 20 * kMs, 0}, {1 * kMs, 30 * kMs, 0}}},
        {"twice that waits as long again for each frame",
         {{100 * kMs, 0, 0}, {2 * kMs, 10 * kMs, 10 * kMs}, {2 * kMs, 20 * kMs, 20 * kMs}, {2 * kMs, 40 * kMs, 20 * kMs}}},
        {"idle time earns no more than the burst",
         {{100 * kMs, 0, 0}, {150 * kMs, 10'000 * kMs, 500 * kMs}}},
        {"a clock that goes back earns nothing",
         {{100 * kMs, 50 * kMs, 0}, {1 * kMs, 40 * kMs, 10 * kMs}}},
    };
    for (const auto& c : cases) {
        IntakeBudget budget;
        int k = 0;
        for (const Step& s : c.steps) {
            EXPECT_EQ(budget.charge(s.cpuNs, s.atNs), s.waitNs) << c.what << ", step " << k;
            ++k;
        }
    }
}

// The session's end wakes a worker waiting out its page's excess.
TEST(IntakeBudget, ReleaseEndsAWaitAndEveryLaterOne) {
    IntakeBudget budget;
    std::thread worker([&] { budget.pause(3'600'000 * kMs); });
    budget.release();
    worker.join();
    budget.pause(3'600'000 * kMs);
}

}  // namespace
}  // namespace sarv
