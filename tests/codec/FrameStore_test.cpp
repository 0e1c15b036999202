// The store a tuner's codecs read its frames from: what it holds comes out
// whole and in order across its wrap and its growth, and a reader never
// takes torn or stale frames for good ones: a reader that fell behind, or
// whose frames the writer overwrote while it copied them, is told how many
// it lost, while the writer runs on beside it.
#include "codec/FrameStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace iqpush {
namespace {

// Frame f's values: the low and high halves of f, so that a slot holding a
// frame a store's length earlier or later reads differently.
int16_t iAt(uint64_t f) { return static_cast<int16_t>(f & 0xFFFF); }
int16_t qAt(uint64_t f) { return static_cast<int16_t>((f >> 16) * 7 + 3); }

void appendFrames(FrameStore& store, uint64_t from, uint64_t n) {
    std::vector<int16_t> i(n), q(n);
    for (uint64_t k = 0; k < n; ++k) {
        i[k] = iAt(from + k);
        q[k] = qAt(from + k);
    }
    store.append(i.data(), q.data(), n);
}

// The frames of dst from index `first` on are frames from + first, ...
::testing::AssertionResult framesAre(const std::vector<int16_t>& dst, uint64_t from, uint64_t first, uint64_t n) {
    for (uint64_t k = first; k < n; ++k) {
        if (dst[2 * k] != iAt(from + k) || dst[2 * k + 1] != qAt(from + k)) {
            return ::testing::AssertionFailure() << "frame " << from + k << " reads (" << dst[2 * k] << ", "
                                                 << dst[2 * k + 1] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// What a store holds after each block: the frames of the last `capacity`
// appended, except those a growth found beyond the smaller store, and every
// frame before them reported lost without being copied.
TEST(FrameStore, GivesBackWhatItHoldsAcrossWrapsAndGrowth) {
    struct Case {
        const char* name;
        std::vector<uint64_t> blocks;
        size_t reserveBefore;    // the block a reserve comes before; none past the end
        uint64_t reserveFrames;
    };
    const Case cases[] = {
        {"blocks that wrap the store at odd places", std::vector<uint64_t>(17, 5000), 99, 0},
        {"a block over a quarter of the store grows it, keeping the frames before it", {30000, 30000, 16385, 40000},
         99, 0},
        {"one very long block, then short ones", {1, 300000, 3, 70000, 8064}, 99, 0},
        {"a reserve moves the frames held across the old store's end", {16000, 16000, 16000, 16000, 16000, 3000, 7000},
         6, 1'000'000},
        {"a block longer than the store at its largest keeps its last frames", {4096, FrameStore::kMaxFrames + 5000},
         99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStore store;
        uint64_t end = 0, heldFrom = 0;
        auto growTo = [&](uint64_t capacityBefore) {
            if (store.capacity() != capacityBefore && end > capacityBefore)
                heldFrom = std::max(heldFrom, end - capacityBefore);
        };
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            if (b == c.reserveBefore) {
                const uint64_t before = store.capacity();
                store.reserve(c.reserveFrames);
                EXPECT_GE(store.capacity(), c.reserveFrames);
                growTo(before);
            }
            const uint64_t n = c.blocks[b];
            const uint64_t before = store.capacity();
            appendFrames(store, end, n);
            growTo(before);
            end += n;
            if (end > store.capacity()) heldFrom = std::max(heldFrom, end - store.capacity());
            ASSERT_EQ(store.end(), end);
            EXPECT_GE(store.capacity(), std::min<uint64_t>(4 * n, FrameStore::kMaxFrames));
            std::vector<int16_t> dst(2 * (end - heldFrom));
            ASSERT_EQ(store.copyOut(heldFrom, end - heldFrom, dst.data()), 0u);
            ASSERT_TRUE(framesAre(dst, heldFrom, 0, end - heldFrom));
            if (heldFrom >= 4) {
                std::vector<int16_t> early(2 * 10, -1);
                EXPECT_EQ(store.copyOut(heldFrom - 4, 10, early.data()), 4u);
                EXPECT_EQ(early[0], -1) << "a span whose front was gone is not copied";
            }
        }
    }
}

// A reader that looks at the frames where they lie gets them in runs that
// do not wrap, each from the frame it names on; when the writer laps it
// between its read and its check (the hook), the frames overwritten are
// reported lost, from the front, however far the writer went: none when it
// wrote less than it takes to reach them, all when it wrote a whole lap.
// When the writer doubled the store meanwhile, the frames it moved are
// still held: the read is made again there and loses only what the grown
// store no longer holds.
TEST(FrameStore, AReaderLappedBeforeItsCheckIsToldWhatWasTorn) {
    constexpr uint64_t kRead = 3000;
    struct Case {
        const char* name;
        uint64_t ahead;      // of the oldest frame held, where the read starts
        bool grow;           // the writer doubles the store first
        uint64_t lapFrames;  // the writer's frames between read and check
        uint64_t lost;
    };
    const uint64_t size0 = FrameStore().capacity();
    const Case cases[] = {
        {"nothing written meanwhile", 0, false, 0, 0},
        {"written up to the first frame read, not over it", 500, false, 500, 0},
        {"the first frame overwritten", 500, false, 501, 1},
        {"half the frames, across the store's end", 0, false, 1500, 1500},
        {"a whole lap", 0, false, 70'000, kRead},
        {"grown, and the frames' old slots written over", 0, true, 3000, 0},
        {"grown, and a lap of the old size written", 0, true, size0, 0},
        {"grown, and half the frames beyond the grown store's reach", 0, true, size0 + 1500, 1500},
        {"grown, and a lap of the grown store", 0, true, 2 * size0 + 1000, kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStore store;
        const uint64_t size = store.capacity();
        // Blocks short enough never to grow it: the oldest frame held is
        // size - 500, and a read from there wraps the store's end.
        auto appendBlocks = [&](uint64_t n) {
            for (uint64_t k = 0; k < n; k += 1000) appendFrames(store, store.end(), std::min<uint64_t>(1000, n - k));
        };
        appendBlocks(2 * size - 500);
        ASSERT_EQ(store.capacity(), size);
        const uint64_t from = size - 500 + c.ahead;
        bool lapped = false;
        store.setAfterRead([&] {
            if (lapped) return;  // once: a read made again sees no writer
            lapped = true;
            if (c.grow) store.reserve(2 * size);
            appendBlocks(c.lapFrames);
        });
        std::vector<int16_t> dst(2 * kRead, -7);
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        const uint64_t lost = store.readInPlace(from, kRead, [&](const int16_t* values, uint64_t frames, uint64_t offset) {
            if (offset == 0) runs.clear();  // a read made again starts over
            runs.emplace_back(offset, frames);
            std::copy(values, values + 2 * frames, dst.begin() + static_cast<std::ptrdiff_t>(2 * offset));
        });
        store.setAfterRead(nullptr);
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(store.capacity(), c.grow ? 2 * size : size);
        uint64_t next = 0;
        for (const auto& [offset, frames] : runs) {
            EXPECT_EQ(offset, next);
            const uint64_t held = store.capacity();
            EXPECT_LE((from + offset) % held + frames, held) << "a run does not wrap the store's end";
            next += frames;
        }
        EXPECT_EQ(next, kRead);
        EXPECT_TRUE(framesAre(dst, from, lost, kRead)) << "frames reported whole are the right ones";
    }
}

// A reader the test holds back while the writer laps the store: its first
// read reports exactly the frames overwritten meanwhile, and the frames
// after them come whole; another reader that keeps up loses none.
TEST(FrameStoreReaders, OneHeldBackLosesWhatWasOverwrittenAndTheOtherNothing) {
    FrameStore store;
    constexpr uint64_t kBlock = 4096;
    constexpr uint64_t kFrames = 40 * FrameStore::kMinFrames;
    struct Reader {
        bool late = false;
        uint64_t at = 0, lost = 0, good = 0;  // guarded by lock
    };
    std::mutex lock;
    std::condition_variable changed;
    uint64_t written = 0;   // guarded by lock
    bool holdBack = true;   // guarded by lock
    Reader late{true}, prompt{false};
    auto read = [&](Reader& r) {
        std::vector<int16_t> dst(2 * kBlock);
        std::unique_lock<std::mutex> guard(lock);
        while (r.at < kFrames) {
            changed.wait(guard, [&] { return written > r.at && !(r.late && holdBack); });
            const uint64_t at = r.at, n = std::min(kBlock, written - at);
            guard.unlock();
            const uint64_t gone = store.copyOut(at, n, dst.data());
            const bool whole = gone > 0 || framesAre(dst, at, 0, n);
            guard.lock();
            EXPECT_TRUE(whole) << "at " << at;
            if (gone > 0) {
                r.lost += gone;
                r.at += gone;
            } else {
                r.good += n;
                r.at += n;
            }
            changed.notify_all();
        }
    };
    std::thread lateThread([&] { read(late); });
    std::thread promptThread([&] { read(prompt); });
    for (uint64_t f = 0; f < kFrames; f += kBlock) {
        appendFrames(store, f, kBlock);
        std::unique_lock<std::mutex> guard(lock);
        written = f + kBlock;
        if (written == kFrames / 2) holdBack = false;  // the late one sets out, far behind
        changed.notify_all();
        // Each reader that runs takes the block before the next comes.
        changed.wait(guard, [&] { return prompt.at >= written && (holdBack || late.at >= written); });
    }
    promptThread.join();
    lateThread.join();
    EXPECT_EQ(prompt.lost, 0u);
    EXPECT_EQ(prompt.good, kFrames);
    EXPECT_EQ(late.lost, kFrames / 2 - store.capacity());
    EXPECT_EQ(late.good + late.lost, kFrames);
}

// Readers that chase the oldest frames the store holds while the writer
// overwrites them: some of their copies are torn while they copy, which
// must be reported, and every frame reported whole is the right one. Runs
// until such tears were seen (however long the machine takes) or a wrong
// frame was taken for a whole one.
TEST(FrameStoreReaders, FramesOverwrittenWhileCopiedAreReportedLost) {
    FrameStore store;
    constexpr uint64_t kBlock = 1024;
    constexpr int kTearsWanted = 20;
    std::atomic<bool> stop{false};
    std::atomic<int> tears{0};
    std::atomic<uint64_t> badFrames{0};
    // A lap of the store first, in blocks too short to grow it.
    while (store.end() < store.capacity()) appendFrames(store, store.end(), kBlock);
    std::thread writer([&] {
        for (uint64_t f = store.end(); !stop.load(); f += kBlock) appendFrames(store, f, kBlock);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::vector<int16_t> dst(2 * 4 * kBlock);
            while (tears.load() < kTearsWanted && badFrames.load() == 0) {
                // Just inside the oldest frames held: the writer's next blocks take them.
                const uint64_t end = store.end();
                const uint64_t from = end - store.capacity() + kBlock / 2;
                const uint64_t n = 4 * kBlock;
                std::fill(dst.begin(), dst.end(), int16_t{-7});
                const uint64_t gone = store.copyOut(from, n, dst.data());
                const bool copied = dst[0] != -7;  // else the front was gone before the copy
                if (gone > 0 && copied) tears.fetch_add(1);
                if (copied && !framesAre(dst, from, gone, n)) badFrames.fetch_add(1);
            }
        });
    }
    for (std::thread& t : readers) t.join();
    stop.store(true);
    writer.join();
    EXPECT_EQ(badFrames.load(), 0u);
    EXPECT_GE(tears.load(), kTearsWanted);
}

}  // namespace
}  // namespace iqpush
