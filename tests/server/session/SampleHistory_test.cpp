// The sample history a receiver keeps for its sessions' codecs: whatever a
// session kept back comes out whole and in order, across the ring's end and
// across the growth a long block forces.
#include "server/session/SampleHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sarv {
namespace {

short iAt(uint64_t s) { return static_cast<short>(s * 7 + 1); }
short qAt(uint64_t s) { return static_cast<short>(s * 13 + 5); }

// The samples [from, to) as the history gives them back, checked one by one.
void expectHeld(const SampleHistory& h, uint64_t from, uint64_t to) {
    ASSERT_TRUE(h.holds(from));
    uint64_t s = from;
    h.forEachRun(from, to, [&](const short* iq, int n) {
        for (int k = 0; k < n; ++k, ++s) {
            ASSERT_EQ(iq[2 * k], iAt(s)) << s;
            ASSERT_EQ(iq[2 * k + 1], qAt(s)) << s;
        }
    });
    EXPECT_EQ(s, to);
}

TEST(SampleHistory, GivesBackWhatASessionKeptAcrossWrapsAndGrowth) {
    struct Case {
        const char* name;
        std::vector<unsigned> blocks;
    };
    const Case cases[] = {
        {"blocks that wrap the ring at odd places", {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000,
                                                    5000, 5000, 5000, 5000, 5000, 1}},
        {"a block over a quarter of the ring grows it, keeping the samples before it", {30000, 30000, 16385, 40000}},
        {"one very long block, then short ones", {1, 300000, 3, 70000, 8064}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleHistory h;
        uint64_t end = 0;
        for (unsigned n : c.blocks) {
            std::vector<short> i(n), q(n);
            for (unsigned k = 0; k < n; ++k) {
                i[k] = iAt(end + k);
                q[k] = qAt(end + k);
            }
            const uint64_t before = h.capacity();
            h.append(i.data(), q.data(), n);
            end += n;
            ASSERT_EQ(h.end(), end);
            EXPECT_GE(h.capacity(), 4 * uint64_t{n});
            EXPECT_GE(h.capacity(), SampleHistory::kMinSamples);
            // What a session may have kept back: up to half the ring as it
            // was before this block, and the block.
            expectHeld(h, end - std::min<uint64_t>(end, before / 2 + n), end);
        }
        EXPECT_FALSE(h.holds(end + 1));
        if (end > h.capacity()) {
            EXPECT_FALSE(h.holds(end - h.capacity() - 1));
        }
    }
}

}  // namespace
}  // namespace sarv
