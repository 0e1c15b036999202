/*
 * Posts events into a shared-memory ring while the test itself plays the client: it waits on the
 * filled semaphore, reads the slot, then posts the free semaphore. Each successful post uses up
 * one free slot, writes the event at the write index and raises the filled count, so slots fill in
 * index order and wrap after kRingSlots. Tests that need a blocked producer run a second thread,
 * which acts only once the producer is seen asleep on the free semaphore. Tests without a client
 * read the slots and counts directly.
 */
#include "core/ipc/EventRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <memory>
#include <thread>

#include "support/CaptureSink.h"
#include "core/ipc/ChannelTable.h"
#include "core/ipc/RingFixture.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"

namespace {

namespace shm = zovizid::platform::web_shm;
using zovizid::ipc::EventRing;
using zovizid::ipc::EventSlot;
using zovizid::ipc::kRingSlots;

// The gRdB value serves as a tag by which a test recognises its event in the slot. 41.5 has an
// exact binary form, so the tests can compare currGain with plain equality.
zovizid_api_EventParamsT gainParams(uint32_t gRdB) {
    zovizid_api_EventParamsT p{};
    p.gainParams.gRdB = gRdB;
    p.gainParams.lnaGRdB = 3;
    p.gainParams.currGain = 41.5;
    return p;
}

class EventRingTest : public vs_test::RingFixture<EventRing, EventSlot> {
protected:
    // Index 3 selects the row of kChannelSpecs that sizes the region and sets the semaphores'
    // initial and maximum counts.
    EventRingTest() : RingFixture(3, "test\\EventRing") {}

    // Leaves slot k tagged with gRdB k, no free slot and the write index back at 0, so the next
    // post has to wait and is aimed at slot 0.
    void fillRing() {
        for (uint32_t k = 0; k < kRingSlots; ++k) {
            zovizid_api_EventParamsT p = gainParams(k);
            ASSERT_TRUE(ring->post(zovizid_api_GainChange, zovizid_api_Tuner_A, &p));
        }
    }
};

TEST_F(EventRingTest, EventsArriveInOrder) {
    struct Event {
        uint32_t id;
        uint32_t tuner;
        uint32_t word;
    };
    const Event events[] = {
        {zovizid_api_GainChange, zovizid_api_Tuner_A, 40},
        {zovizid_api_PowerOverloadChange, zovizid_api_Tuner_B, zovizid_api_Overload_Corrected},
        {zovizid_api_RspDuoModeChange, zovizid_api_Tuner_A, zovizid_api_SlaveAttached},
    };
    // Every id gets the same gain-shaped parameters, which shows that the ring carries the words
    // over without regard to the kind of event.
    for (const Event& e : events) {
        zovizid_api_EventParamsT p = gainParams(e.word);
        EXPECT_TRUE(ring->post(e.id, e.tuner, &p));
    }
    EXPECT_EQ(3, filledSlots->count());
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(events[k].id, slot(k)->eventId);
        EXPECT_EQ(events[k].tuner, slot(k)->tuner);
        EXPECT_EQ(events[k].word, slot(k)->params.gainParams.gRdB);
        EXPECT_EQ(41.5, slot(k)->params.gainParams.currGain);
    }
    EXPECT_EQ(3u, ring->writeIndex());
    EXPECT_EQ(3u, ring->posted());
}

TEST_F(EventRingTest, NullParametersAreZero) {
    // Junk bytes first, so that the zeros checked below must have been written by the post and not
    // left from a fresh region.
    std::memset(slot(0), 0x5A, sizeof(EventSlot));
    EXPECT_TRUE(ring->post(zovizid_api_DeviceRemoved, zovizid_api_Tuner_B, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(zovizid_api_DeviceRemoved), slot(0)->eventId);
    zovizid_api_EventParamsT zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &slot(0)->params, sizeof(zero)));
}

// With the ring full the producer waits until the client frees a slot; the
// event then goes into the slot after the last one written.
TEST_F(EventRingTest, FullRingWaitsForTheClient) {
    fillRing();
    std::thread client([this] {
        // Freeing a slot before the producer sleeps would let its post succeed without ever
        // waiting, and the test would prove nothing.
        EXPECT_TRUE(awaitFreeSlotWaiter()) << "the producer did not wait on the full ring";
        ASSERT_EQ(shm::kOk, filledSlots->wait(0));
        // This read must come before the free post: after it the producer may overwrite slot 0
        // with 99.
        EXPECT_EQ(0u, slot(0)->params.gainParams.gRdB);
        ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
    });
    zovizid_api_EventParamsT p = gainParams(99);
    EXPECT_TRUE(ring->post(zovizid_api_GainChange, zovizid_api_Tuner_A, &p));
    client.join();
    EXPECT_EQ(99u, slot(0)->params.gainParams.gRdB);
    // One event taken and one added: 8 - 1 + 1 = 8. The write index had wrapped to 0 and moves on
    // to 1.
    EXPECT_EQ(8, filledSlots->count());
    EXPECT_EQ(1u, ring->writeIndex());
}

// Once the channel closes, a producer stuck on a full ring gives up after
// its current wait: it overwrites the slot at the write index, logs the
// wait, and reports that the slot was not free.
TEST_F(EventRingTest, AbortedFullRingOverwrites) {
    fillRing();
    std::thread closer([this] {
        EXPECT_TRUE(awaitFreeSlotWaiter()) << "the producer did not wait on the full ring";
        ring->setAbort(true);
    });
    zovizid_api_EventParamsT p = gainParams(77);
    EXPECT_FALSE(ring->post(zovizid_api_GainChange, zovizid_api_Tuner_B, &p));
    closer.join();
    // At least one line, not exactly one, since the number of waits before the abort is noticed
    // depends on timing.
    EXPECT_GE(sink.count("post: Tuner2: Waiting for event 2 (0x00000002)..."), 1);
    EXPECT_EQ(77u, slot(0)->params.gainParams.gRdB);
    EXPECT_EQ(static_cast<uint32_t>(zovizid_api_Tuner_B), slot(0)->tuner);
    // Slot 1 keeps its tag from fillRing, so the overwrite costs just the one event in slot 0.
    EXPECT_EQ(1u, slot(1)->params.gainParams.gRdB);
    EXPECT_EQ(8, filledSlots->count());  // the refused post leaves the count at its maximum
    EXPECT_EQ(1u, ring->writeIndex());
    // The overwriting post still counts, though it returned false: 8 from fillRing plus 1.
    EXPECT_EQ(9u, ring->posted());
}

// Aborted but with a free slot, the post is an ordinary one.
TEST_F(EventRingTest, AbortWithFreeSlotStillPosts) {
    ring->setAbort(true);
    zovizid_api_EventParamsT p = gainParams(5);
    EXPECT_TRUE(ring->post(zovizid_api_GainChange, zovizid_api_Tuner_A, &p));
    EXPECT_EQ(1, filledSlots->count());
    EXPECT_EQ(0, sink.count("Waiting for event"));
}

// Each ring lacks a different one of its three objects. The unchanged counts at the end show that
// a failing post neither uses up a free slot nor announces a filled one.
TEST(EventRingWithoutObjects, PostFails) {
    auto freeSlots = shm::Semaphore::createLocal(8, 8);
    auto filledSlots = shm::Semaphore::createLocal(0, 8);
    std::vector<EventSlot> slots(kRingSlots);
    EventRing noRegion(nullptr, freeSlots.get(), filledSlots.get(), nullptr);
    EventRing noFilled(slots.data(), freeSlots.get(), nullptr, nullptr);
    EventRing noFree(slots.data(), nullptr, filledSlots.get(), nullptr);
    EXPECT_FALSE(noRegion.post(0, 1, nullptr));
    EXPECT_FALSE(noFilled.post(0, 1, nullptr));
    EXPECT_FALSE(noFree.post(0, 1, nullptr));
    EXPECT_EQ(8, freeSlots->count());
    EXPECT_EQ(0, filledSlots->count());
}

// Posts from several threads each take their own slot; a client consuming
// concurrently sees every event exactly once.
TEST_F(EventRingTest, ConcurrentProducersLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    // One counter per event, indexed by its tag. A lost event would leave a 0 and a repeated one a
    // 2.
    std::atomic<int> seen[kThreads * kPerThread] = {};
    std::thread client([&] {
        uint32_t index = 0;
        for (int n = 0; n < kThreads * kPerThread; ++n) {
            ASSERT_EQ(shm::kOk, filledSlots->wait(5000));
            // The tag is read before the slot is given back, because a producer may reuse the slot
            // right after the free post.
            seen[slot(index)->params.gainParams.gRdB]++;
            ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
            index = (index + 1) % kRingSlots;
        }
    });
    std::vector<std::thread> producers;
    // 100 events pass through 8 slots, so at least 92 of the posts depend on a slot the client has
    // returned.
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([this, t] {
            for (int n = 0; n < kPerThread; ++n) {
                // Tags do not overlap between threads: thread 2 with n = 3 gives 2 * 25 + 3 = 53,
                // and the last is 3 * 25 + 24 = 99.
                zovizid_api_EventParamsT p = gainParams(static_cast<uint32_t>(t * kPerThread + n));
                EXPECT_TRUE(ring->post(zovizid_api_GainChange, zovizid_api_Tuner_A, &p));
            }
        });
    }
    for (std::thread& p : producers) {
        p.join();
    }
    client.join();
    for (int n = 0; n < kThreads * kPerThread; ++n) {
        EXPECT_EQ(1, seen[n].load()) << n;
    }
    EXPECT_EQ(static_cast<uint64_t>(kThreads * kPerThread), ring->posted());
}

}  // namespace
