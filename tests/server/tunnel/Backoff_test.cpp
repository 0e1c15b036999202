// The waits between runs of cloudflared.
#include <gtest/gtest.h>

#include <vector>

#include "server/tunnel/Backoff.h"

namespace {

using sarv::Backoff;

// Feeds a sequence of ended runs to one Backoff and compares the waits it returns. The delays
// depend on the runs before, so each case starts with a new object and the order of its runs
// matters. Run lengths are in milliseconds, the expected waits in seconds.
struct RunOf {
    int64_t lastedMs;
    bool rateLimited;
    bool wasUp;
};

constexpr int64_t kShort = 1'000;
// One second over ten minutes; a run of exactly 600'000 ms still counts as short.
constexpr int64_t kLong = 601'000;

std::vector<int64_t> waitsOf(const std::vector<RunOf>& runs) {
    Backoff backoff;
    std::vector<int64_t> waits;
    for (const RunOf& r : runs) waits.push_back(backoff.next(r.lastedMs, r.rateLimited, r.wasUp) / 1000);
    return waits;
}

TEST(Backoff, Sequences) {
    struct Case {
        const char* name;
        std::vector<RunOf> runs;
        std::vector<int64_t> waitsS;
    };
    const RunOf shortRun{kShort, false, false};
    const RunOf limited{kShort, true, false};
    // The short delay and the rate-limit delay grow separately. With two limited runs, a short one
    // and another limited one, the waits are 300, 600, 5 and 1200: the short run neither clears
    // nor advances the doubling.
    const std::vector<Case> cases = {
        {"short runs double up to five minutes", std::vector<RunOf>(8, shortRun), {5, 10, 20, 40, 80, 160, 300, 300}},
        {"rate limits double up to thirty minutes", std::vector<RunOf>(5, limited), {300, 600, 1200, 1800, 1800}},
        {"a long run that was up starts again", {shortRun, shortRun, shortRun, {kLong, false, true}, shortRun, shortRun},
         {5, 10, 20, 5, 10, 20}},
        {"exactly ten minutes is short", {shortRun, {600'000, false, true}}, {5, 10}},
        {"a run that was up forgets the rate limit", {limited, limited, {kShort, false, true}, limited}, {300, 600, 5, 300}},
        {"a run that was not up keeps it", {limited, limited, shortRun, limited}, {300, 600, 5, 1200}},
        {"a long rate-limited run resets the short delay", {shortRun, shortRun, {kLong, true, false}, shortRun},
         {5, 10, 300, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(waitsOf(c.runs), c.waitsS) << c.name;
}

}  // namespace
