// The receive ring: whole units only, whatever the completions' lengths and
// however the full ring cuts them.
#include "core/device/common/ByteRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zovizid::device::common {
namespace {

using Clock = ByteRing::Clock;

// A stream of I/Q pairs whose bytes say where they sit: I is even, Q is I + 1.
std::vector<uint8_t> pairs(size_t bytes, size_t startByte = 0) {
    std::vector<uint8_t> out(bytes);
    for (size_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>((startByte + k) % 250);
    return out;
}

std::vector<uint8_t> takeAll(ByteRing& ring) {
    std::vector<uint8_t> out(ring.fill());
    uint32_t generation = 0;
    if (!out.empty()) {
        EXPECT_TRUE(ring.take(out.data(), out.size(), Clock::now(), &generation, [] { return false; }));
    }
    return out;
}

// Completions of these lengths, in stream order; the stream's position after them.
size_t pushCompletions(ByteRing& ring, const std::vector<size_t>& lengths) {
    size_t pos = 0;
    for (size_t n : lengths) {
        const auto bytes = pairs(n, pos);
        ring.push(bytes.data(), bytes.size());
        pos += n;
    }
    return pos;
}

void expectWholePairs(const std::vector<uint8_t>& bytes, const char* what) {
    ASSERT_EQ(bytes.size() % 2, 0u) << what;
    for (size_t k = 0; k < bytes.size(); k += 2) {
        ASSERT_EQ(bytes[k] % 2, 0) << what << ": byte " << k << " is a Q";
        ASSERT_EQ(bytes[k + 1], bytes[k] + 1) << what << ": pair " << k / 2 << " is split";
    }
}

TEST(ByteRing, KeepsWholePairsWhateverTheCompletionsLook) {
    struct Case {
        const char* what;
        size_t capacity;
        std::vector<size_t> completions;  // lengths, in stream order
        size_t kept;                      // bytes in the ring afterwards
    };
    const Case cases[] = {
        {"even lengths that fit", 64, {10, 20}, 30},
        {"odd lengths that fit", 64, {7, 9, 5}, 20},
        {"an odd cut by the full ring", 16, {7, 20}, 16},
        // With the part pair waiting: 15 whole pairs fit, the rest goes.
        {"a full ring cuts an odd completion", 30, {29, 11}, 30},
        {"room for less than a pair", 10, {9, 1, 5}, 10},
    };
    for (const Case& c : cases) {
        ByteRing ring(c.capacity, 2);
        size_t pos = pushCompletions(ring, c.completions);
        EXPECT_EQ(ring.fill(), c.kept) << c.what;
        expectWholePairs(takeAll(ring), c.what);
        // The stream goes on after the cut: still whole pairs.
        const auto more = pairs(9, pos);
        ring.push(more.data(), more.size());
        const auto next = pairs(3, pos + 9);
        ring.push(next.data(), next.size());
        expectWholePairs(takeAll(ring), c.what);
    }
}

TEST(ByteRing, DiscardedBytesKeepTheAlignment) {
    ByteRing ring(64, 2);
    const auto a = pairs(5);
    ring.push(a.data(), a.size());   // two pairs and an I
    ring.discard(4);                 // a failed transfer: Q, I, Q, I lost
    const auto b = pairs(7, 9);      // starts with the Q of the lost I
    ring.push(b.data(), b.size());
    const auto out = takeAll(ring);
    EXPECT_EQ(out.size(), 10u);
    expectWholePairs(out, "after a discard");
}

TEST(ByteRing, TakeWaitsForAWholeBlockAndRestartEmpties) {
    ByteRing ring(64, 2);
    uint8_t block[8];
    uint32_t generation = 99;
    const auto five = pairs(6);
    ring.push(five.data(), five.size());
    EXPECT_FALSE(ring.take(block, 8, Clock::now(), &generation, [] { return false; }));
    const auto rest = pairs(2, 6);
    ring.push(rest.data(), rest.size());
    ASSERT_TRUE(ring.take(block, 8, Clock::now(), &generation, [] { return false; }));
    EXPECT_EQ(generation, 0u);
    EXPECT_EQ(block[7], 7);

    ring.push(five.data(), 5);  // a part pair waits
    ring.restart();
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.generation(), 1u);
    const auto fresh = pairs(8, 100);
    ring.push(fresh.data(), fresh.size());
    ASSERT_TRUE(ring.take(block, 8, Clock::now(), &generation, [] { return false; }));
    EXPECT_EQ(block[0], 100) << "the part pair from before the restart is gone";
    EXPECT_EQ(generation, 1u);
    // A waiter told to stop gets nothing, even with data there.
    ring.push(fresh.data(), fresh.size());
    EXPECT_FALSE(ring.take(block, 8, Clock::now() + std::chrono::hours(1), &generation, [] { return true; }));
}

// The three drivers' rules on one ring: what a run of completions leaves in
// it, and what a failed transfer's discard does to the units that follow.
TEST(ByteRing, EachRuleKeepsWhatItsDriverExpects) {
    struct Case {
        const char* what;
        RingRule rule;
        size_t unit;
        size_t capacity;
        std::vector<size_t> completions;
        size_t kept;
    };
    const Case cases[] = {
        {"keep what fits: the full ring cuts the second", RingRule::KeepWhatFits, 2, 40, {30, 30}, 40},
        {"keep what fits: an odd byte waits for its pair", RingRule::KeepWhatFits, 2, 40, {5, 1}, 6},
        {"whole completion: its part group is dropped", RingRule::WholeCompletion, 8, 400, {20}, 16},
        {"whole completion: no room, dropped whole", RingRule::WholeCompletion, 8, 400, {256, 256}, 256},
        {"whole completion: tails are not joined", RingRule::WholeCompletion, 8, 400, {12, 12}, 16},
        {"one unit exactly: a short one is dropped", RingRule::OneUnitExactly, 16, 64, {8, 16}, 16},
        {"one unit exactly: two units at once are dropped", RingRule::OneUnitExactly, 16, 64, {32}, 0},
        {"one unit exactly: none once full", RingRule::OneUnitExactly, 16, 64, {16, 16, 16, 16, 16}, 64},
    };
    for (const Case& c : cases) {
        ByteRing ring(c.capacity, c.unit, c.rule);
        pushCompletions(ring, c.completions);
        EXPECT_EQ(ring.fill(), c.kept) << c.what;
    }
}

// Every completion of the whole-completion and one-unit rules starts on a
// unit, so a discard changes nothing there; under keep-what-fits the lost
// bytes began a unit whose rest the next push must not take as a unit.
TEST(ByteRing, OnlyKeepWhatFitsRealignsAfterADiscard) {
    const struct {
        RingRule rule;
        size_t kept;
    } cases[] = {{RingRule::KeepWhatFits, 0}, {RingRule::WholeCompletion, 8}, {RingRule::OneUnitExactly, 8}};
    for (const auto& c : cases) {
        ByteRing ring(64, 8, c.rule);
        ring.discard(3);
        const auto bytes = pairs(8);
        ring.push(bytes.data(), bytes.size());
        EXPECT_EQ(ring.fill(), c.kept) << static_cast<int>(c.rule);
    }
}

// A restart may change the unit (the Airspy's packing): the next run's
// completions are cut by the new groups, and what ran alongside the restart
// is read back with the new generation.
TEST(ByteRing, ARestartWithANewUnitCutsByIt) {
    ByteRing ring(1 << 10, 8, RingRule::WholeCompletion);
    int run = 0;
    ring.restart(12, [&] { run = 5; });
    const auto bytes = pairs(30);
    ring.push(bytes.data(), bytes.size());
    EXPECT_EQ(ring.fill(), 24u) << "two groups of twelve";
    int seen = 0;
    EXPECT_EQ(ring.generation([&] { seen = run; }), 1u);
    EXPECT_EQ(seen, 5);
}

// The HF+'s ring used to hand out a transfer to a stream told to stop; now
// every rule's take gives nothing once its stop predicate holds.
TEST(ByteRing, AStoppedStreamTakesNothingUnderAnyRule) {
    for (RingRule rule : {RingRule::KeepWhatFits, RingRule::WholeCompletion, RingRule::OneUnitExactly}) {
        ByteRing ring(64, 16, rule);
        const auto unit = pairs(16);
        ring.push(unit.data(), unit.size());
        ASSERT_EQ(ring.fill(), 16u);
        uint8_t block[16];
        uint32_t generation = 0;
        const auto stopped = [] { return true; };
        EXPECT_FALSE(ring.take(block, 16, Clock::now() + std::chrono::hours(1), &generation, stopped))
            << static_cast<int>(rule);
        EXPECT_EQ(ring.fill(), 16u) << "left in the ring";
    }
}

}  // namespace
}  // namespace zovizid::device::common
