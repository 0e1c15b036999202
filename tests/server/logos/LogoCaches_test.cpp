// Least-recently-used eviction, byte and entry budgets and lifetimes of the
// station-logo caches, on a clock the test moves.
#include <gtest/gtest.h>

#include "server/logos/LogoCaches.h"

namespace sarv {
namespace {

using namespace std::chrono_literals;

struct Clock {
    std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
    SteadyNow fn() {
        return [this] { return t; };
    }
};

LogoResult answer(int status, std::string body = {}) {
    LogoResult r;
    r.status = status;
    r.body = std::move(body);
    r.maxAge = 3600;
    return r;
}

TEST(LogoCaches, LifetimeEndsExactlyAtExpiryAndTheEntryIsGone) {
    Clock clock;
    LookupCache cache(clock.fn());
    cache.put("https://a", "doc", 3, 60);
    std::string got;
    clock.t += 59s + 999ms;
    ASSERT_TRUE(cache.get("https://a", &got));
    EXPECT_EQ(got, "doc");
    clock.t += 1ms;
    EXPECT_FALSE(cache.get("https://a", &got));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(LogoCaches, PutWithoutLifetimeOrOverBudgetStoresNothingAndKeepsTheOld) {
    Clock clock;
    LookupCache cache(clock.fn());
    cache.put("k", "old", 3, 100);
    struct Case {
        int lifetimeS;
        uint64_t cost;
    } const cases[] = {{0, 3}, {-5, 3}, {100, LookupCache::kMaxBytes + 1}};
    for (const Case& c : cases) {
        cache.put("k", "new", c.cost, c.lifetimeS);
        std::string got;
        ASSERT_TRUE(cache.get("k", &got)) << c.lifetimeS << " " << c.cost;
        EXPECT_EQ(got, "old");
        EXPECT_EQ(cache.bytes(), 3u);
    }
}

TEST(LogoCaches, CostEqualToTheBudgetEvictsCostlyEntriesButKeepsFreeOnesInFront) {
    Clock clock;
    LookupCache cache(clock.fn());
    cache.put("costly-old", std::string(10, 'a'), 10, 100);
    cache.put("free-old", "", 0, 100);
    cache.put("costly", std::string(20, 'b'), 20, 100);
    cache.put("free", "", 0, 100);  // most recent: in front of the last costly one
    cache.put("whole", "w", LookupCache::kMaxBytes, 100);
    std::string got;
    EXPECT_FALSE(cache.get("costly-old", &got));
    EXPECT_FALSE(cache.get("free-old", &got));  // behind a costly entry, so evicted with it
    EXPECT_FALSE(cache.get("costly", &got));
    EXPECT_TRUE(cache.get("free", &got));
    EXPECT_TRUE(cache.get("whole", &got));
    EXPECT_EQ(cache.bytes(), LookupCache::kMaxBytes);
}

TEST(LogoCaches, FullImageCacheEvictsExactlyTheLeastRecentlyUsed) {
    Clock clock;
    ImageCache cache(clock.fn());
    for (int i = 0; i < 200; ++i) cache.put("k" + std::to_string(i), answer(204), 0, 3600);
    LogoResult got;
    ASSERT_TRUE(cache.get("k0", &got));  // read just before: no longer the oldest
    cache.put("new", answer(204), 0, 3600);
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_TRUE(cache.get("k0", &got));
    EXPECT_FALSE(cache.get("k1", &got));
    for (int i = 2; i < 200; ++i) EXPECT_TRUE(cache.get("k" + std::to_string(i), &got)) << i;
    EXPECT_TRUE(cache.get("new", &got));
}

TEST(LogoCaches, FreeEntriesGoOnlyByEntryBudgetOrExpiry) {
    Clock clock;
    ImageCache cache(clock.fn());
    cache.put("free", answer(204), 0, 60);
    // Byte pressure alone never takes a free entry while costly ones remain
    // behind it; here a costly entry that fills the budget comes later.
    cache.put("big1", answer(200, "x"), ImageCache::kMaxBytes / 2, 3600);
    LogoResult got;
    ASSERT_TRUE(cache.get("free", &got));  // now most recent
    cache.put("big2", answer(200, "y"), ImageCache::kMaxBytes / 2 + 1, 3600);
    EXPECT_TRUE(cache.get("free", &got));
    EXPECT_FALSE(cache.get("big1", &got));
    clock.t += 60s;
    EXPECT_FALSE(cache.get("free", &got));
}

TEST(LogoCaches, PutOfAPresentKeyReplacesValueCostAndLifetimeAndMovesItToTheFront) {
    Clock clock;
    LookupCache cache(clock.fn());
    cache.put("a", "first", 5, 10);
    for (int i = 0; i < 15; ++i) cache.put("f" + std::to_string(i), "", 0, 1000);
    cache.put("a", "second", 7, 1000);  // "a" was the oldest; now the newest
    EXPECT_EQ(cache.bytes(), 7u);
    cache.put("g", "", 0, 1000);  // the 17th key: evicts f0, not "a"
    clock.t += 500s;
    std::string got;
    ASSERT_TRUE(cache.get("a", &got));
    EXPECT_EQ(got, "second");
    EXPECT_FALSE(cache.get("f0", &got));
    EXPECT_TRUE(cache.get("f1", &got));
}

TEST(LogoCaches, StoredAnswerComesBackWithItsOwnMaxAge) {
    Clock clock;
    ImageCache cache(clock.fn());
    LogoResult png = answer(200, "\x89PNG");
    png.type = "image/png";
    png.maxAge = 86400;
    cache.put("pi=c201&khz=99500", png, png.body.size(), png.maxAge);
    clock.t += 23h;
    LogoResult got;
    ASSERT_TRUE(cache.get("pi=c201&khz=99500", &got));
    EXPECT_EQ(got.maxAge, 86400);
    EXPECT_EQ(got.type, "image/png");
    EXPECT_EQ(got.body, png.body);
}

}  // namespace
}  // namespace sarv
