// A receiver's sample history for its sessions' codecs: the store exists
// while a codec reads it, holds the block that starts a stream whether or
// not a store was kept before it, and goes once the last codec lets go.
#include "server/session/SampleHistory.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarv {
namespace {

struct Block {
    std::vector<short> i, q;
    Block(unsigned n, short base) : i(n), q(n) {
        for (unsigned k = 0; k < n; ++k) {
            i[k] = static_cast<short>(base + k);
            q[k] = static_cast<short>(-base - static_cast<short>(k));
        }
    }
};

// The store's frames [from, from + n) are the block's.
void expectHolds(iqpush::FrameStore& store, uint64_t from, const Block& b) {
    std::vector<int16_t> iq(2 * b.i.size());
    ASSERT_EQ(store.copyOut(from, b.i.size(), iq.data()), 0u);
    for (size_t k = 0; k < b.i.size(); ++k) {
        ASSERT_EQ(iq[2 * k], b.i[k]) << k;
        ASSERT_EQ(iq[2 * k + 1], b.q[k]) << k;
    }
}

TEST(SampleHistory, KeepsAStoreOnlyWhileACodecReadsIt) {
    SampleHistory h;
    const Block first(1000, 10), second(700, 3000), third(500, -2000);

    // No codec reads: the block is not kept.
    h.offer(first.i.data(), first.q.data(), 1000);
    h.endBlock();
    EXPECT_EQ(h.end(), 0u);

    // A stream starting with this block gets a store holding it, asked for
    // twice in one block (two sessions starting) as one.
    h.offer(second.i.data(), second.q.data(), 700);
    std::shared_ptr<iqpush::FrameStore> codec = h.store();
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(h.store(), codec);
    EXPECT_EQ(h.end(), 700u);
    h.endBlock();

    // While it reads, each block is appended.
    h.offer(third.i.data(), third.q.data(), 500);
    h.endBlock();
    EXPECT_EQ(h.end(), 1200u);
    expectHolds(*codec, 0, second);
    expectHolds(*codec, 700, third);

    // The codec lets go: the store goes at the end of the next block.
    const std::weak_ptr<iqpush::FrameStore> watch = codec;
    codec.reset();
    h.offer(first.i.data(), first.q.data(), 1000);
    EXPECT_FALSE(watch.expired());
    h.endBlock();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(h.end(), 0u);

    // And release lets go of it between blocks, the codec's copy kept.
    h.offer(first.i.data(), first.q.data(), 1000);
    codec = h.store();
    h.endBlock();
    h.release();
    EXPECT_EQ(h.end(), 0u);
    expectHolds(*codec, 0, first);
}

}  // namespace
}  // namespace sarv
