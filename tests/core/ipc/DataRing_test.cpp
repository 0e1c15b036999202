#include "core/ipc/DataRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/CaptureSink.h"
#include "core/ipc/ChannelTable.h"
#include "core/ipc/RingFixture.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"

namespace {

namespace shm = zovizid::platform::web_shm;
using zovizid::ipc::DataRing;
using zovizid::ipc::IqSlot;
using zovizid::ipc::kIqSlotSamples;
using zovizid::ipc::kRingSlots;

constexpr const char* kDropLine = "acquire: WARNING: stream thread discarding packet after 100ms";

zovizid_api_StreamCbParamsT blockParams(uint32_t first, uint32_t count) {
    zovizid_api_StreamCbParamsT p{};
    p.firstSampleNum = first;
    p.numSamples = count;
    return p;
}

// The Data channel's objects.
class DataRingTest : public vs_test::RingFixture<DataRing, IqSlot> {
protected:
    DataRingTest() : RingFixture(2, "test\\DataRing") {}

    // Fills and publishes one block through acquire and commit.
    bool publish(uint32_t first) {
        ring->acquire(true, 10);
        return ring->commit(blockParams(first, 100), nullptr, 0);
    }
};

TEST_F(DataRingTest, CommitsCarrySequenceFromOne) {
    for (uint32_t k = 0; k < 3; ++k) {
        IqSlot* got = ring->acquire(true, 10);
        ASSERT_EQ(slot(k), got);
        EXPECT_TRUE(ring->held());
        zovizid_api_StreamCbParamsT a = blockParams(1000 * k, 504);
        a.grChanged = 1;
        zovizid_api_StreamCbParamsT b = blockParams(7, 252);
        ASSERT_TRUE(ring->commit(a, k == 1 ? &b : nullptr, k));
        EXPECT_EQ(k + 1, slot(k)->sequence);
        EXPECT_EQ(k, slot(k)->reset);
        EXPECT_EQ(1000 * k, slot(k)->paramsA.firstSampleNum);
        EXPECT_EQ(504u, slot(k)->paramsA.numSamples);
        EXPECT_EQ(1, slot(k)->paramsA.grChanged);
        EXPECT_EQ(k == 1 ? 252u : 0u, slot(k)->paramsB.numSamples);
    }
    EXPECT_EQ(3, filledSlots->count());
    EXPECT_EQ(5, freeSlots->count());
    EXPECT_EQ(3u, ring->writeIndex());
    EXPECT_EQ(3u, ring->committed());
    EXPECT_EQ(0u, ring->dropped());
}

// A single-tuner commit clears tuner B's parameters left by an earlier
// dual-tuner block in the same slot.
TEST_F(DataRingTest, SingleTunerCommitClearsStaleTunerB) {
    std::memset(&slot(0)->paramsB, 0xEE, sizeof(slot(0)->paramsB));
    ring->acquire(true, 10);
    ASSERT_TRUE(ring->commit(blockParams(0, 10), nullptr, 0));
    zovizid_api_StreamCbParamsT zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &slot(0)->paramsB, sizeof(zero)));
}

TEST_F(DataRingTest, FullRingDropsToScratchAfterWaiting) {
    for (uint32_t k = 0; k < kRingSlots; ++k) {
        ASSERT_TRUE(publish(k));
    }
    IqSlot* got = ring->acquire(true, 10);
    EXPECT_EQ(ring->scratch(), got);
    EXPECT_FALSE(ring->held());
    EXPECT_TRUE(ring->waiting());
    EXPECT_EQ(1, sink.count(kDropLine));
    // The dropped block is not published and does not use a sequence number.
    EXPECT_FALSE(ring->commit(blockParams(9, 100), nullptr, 0));
    EXPECT_EQ(8, filledSlots->count());
    EXPECT_EQ(8u, ring->sequence());
    EXPECT_EQ(1u, ring->dropped());
    EXPECT_EQ(8u, ring->committed());

    // The client takes slot 0 and gives it back: the ring goes on there.
    ASSERT_EQ(shm::kOk, filledSlots->wait(0));
    ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
    EXPECT_EQ(slot(0), ring->acquire(true, 10));
    EXPECT_FALSE(ring->waiting());
    ASSERT_TRUE(ring->commit(blockParams(10, 100), nullptr, 0));
    EXPECT_EQ(9u, slot(0)->sequence);
}

// The log says 100 ms whatever the number of tries, and a drop is always
// a warning.
TEST_F(DataRingTest, DropLineNamesTheDriversBudget) {
    for (uint32_t k = 0; k < kRingSlots; ++k) {
        ASSERT_TRUE(publish(k));
    }
    EXPECT_EQ(ring->scratch(), ring->acquire(true, 2));
    ring->abandon();
    EXPECT_EQ(1, sink.count(kDropLine));
    EXPECT_EQ(8, freeSlots->count() + filledSlots->count());
}

// A caller that may not wait still gets a free slot; only a full ring sends
// its block to the scratch slot, at once.
TEST_F(DataRingTest, AcquireWithoutWaitTakesFreeSlot) {
    EXPECT_EQ(slot(0), ring->acquire(false, 0));
    EXPECT_TRUE(ring->commit(blockParams(0, 1), nullptr, 0));
    for (uint32_t k = 1; k < kRingSlots; ++k) {
        ASSERT_TRUE(publish(k));
    }
    EXPECT_EQ(ring->scratch(), ring->acquire(false, 0));
    EXPECT_EQ(1, sink.count(kDropLine));
    EXPECT_FALSE(ring->commit(blockParams(0, 1), nullptr, 0));
}

TEST_F(DataRingTest, AbandonReturnsTheSameSlot) {
    ASSERT_TRUE(publish(0));
    EXPECT_EQ(slot(1), ring->acquire(true, 10));
    EXPECT_EQ(6, freeSlots->count());
    ring->abandon();
    EXPECT_EQ(7, freeSlots->count());
    EXPECT_FALSE(ring->pending());
    EXPECT_EQ(slot(1), ring->acquire(true, 10));
    ASSERT_TRUE(ring->commit(blockParams(1, 1), nullptr, 0));
    EXPECT_EQ(2u, slot(1)->sequence);
    EXPECT_EQ(2, filledSlots->count());
}

// Commit and abandon without an open acquisition change nothing; abandoning
// the scratch slot posts nothing.
TEST_F(DataRingTest, CommitOrAbandonWithoutAcquisition) {
    EXPECT_FALSE(ring->commit(blockParams(0, 1), nullptr, 0));
    ring->abandon();
    EXPECT_EQ(8, freeSlots->count());
    EXPECT_EQ(0, filledSlots->count());
    ASSERT_TRUE(publish(0));
    EXPECT_FALSE(ring->commit(blockParams(0, 1), nullptr, 0));  // second commit of one acquisition
    EXPECT_EQ(1, filledSlots->count());
    EXPECT_EQ(1u, ring->sequence());
}

TEST_F(DataRingTest, WriteCopiesPlanesIntoSlot) {
    std::vector<int16_t> i(500), q(500);
    for (size_t n = 0; n < i.size(); ++n) {
        i[n] = static_cast<int16_t>(n);
        q[n] = static_cast<int16_t>(-static_cast<int>(n));
    }
    ASSERT_TRUE(ring->write(i.data(), q.data(), blockParams(42, 500), 1, true));
    EXPECT_EQ(0, std::memcmp(i.data(), slot(0)->aI, 500 * sizeof(int16_t)));
    EXPECT_EQ(0, std::memcmp(q.data(), slot(0)->aQ, 500 * sizeof(int16_t)));
    EXPECT_EQ(42u, slot(0)->paramsA.firstSampleNum);
    EXPECT_EQ(1u, slot(0)->reset);
    EXPECT_EQ(1u, slot(0)->sequence);

    // A null plane leaves that plane of the next slot untouched.
    slot(1)->aQ[0] = 77;
    ASSERT_TRUE(ring->write(i.data(), nullptr, blockParams(43, 500), 0, true));
    EXPECT_EQ(77, slot(1)->aQ[0]);
}

// A block claiming more samples than a plane holds must not make the
// client's callback read past the plane: the published count is capped.
TEST_F(DataRingTest, OversizedBlockIsCappedToPlane) {
    std::vector<int16_t> i(20000, 5), q(20000, 6);
    ASSERT_TRUE(ring->write(i.data(), q.data(), blockParams(0, 20000), 0, true));
    EXPECT_EQ(kIqSlotSamples, slot(0)->paramsA.numSamples);
    EXPECT_EQ(5, slot(0)->aI[kIqSlotSamples - 1]);
    EXPECT_EQ(0, slot(0)->bI[0]);  // the next plane is not overrun

    ring->acquire(true, 10);
    zovizid_api_StreamCbParamsT b = blockParams(0, 30000);
    ASSERT_TRUE(ring->commit(blockParams(0, 16129), &b, 0));
    EXPECT_EQ(kIqSlotSamples, slot(1)->paramsA.numSamples);
    EXPECT_EQ(kIqSlotSamples, slot(1)->paramsB.numSamples);
}

TEST(DataRingWithoutObjects, EveryBlockGoesToScratch) {
    vs_test::CaptureSink sink;
    zovizid::platform::Logger logger(&sink, "devIdx0: rsp", 3);
    DataRing ring(nullptr, nullptr, nullptr, &logger);
    IqSlot* got = ring.acquire(true, 10);
    EXPECT_EQ(ring.scratch(), got);
    std::vector<int16_t> scratchWasZero(kIqSlotSamples, 0);
    EXPECT_EQ(0, std::memcmp(scratchWasZero.data(), got->aI, kIqSlotSamples * sizeof(int16_t)));
    EXPECT_FALSE(ring.commit(blockParams(0, 1), nullptr, 0));
    EXPECT_FALSE(ring.write(nullptr, nullptr, blockParams(0, 1), 0, false));
    EXPECT_EQ(2u, ring.dropped());
    // Threshold 3 keeps the warning out.
    EXPECT_EQ(0u, sink.size());
}

// A free-slot semaphore destroyed by its creator fails the wait at once:
// the block is dropped with the detail line, not after the full budget.
TEST(DataRingBrokenSemaphore, WaitFailureDropsBlock) {
    vs_test::CaptureSink sink;
    zovizid::platform::Logger logger(&sink, "devIdx0: rsp", 1);
    auto region = shm::create("test\\DataRingBroken", zovizid::ipc::kDataRegionBytes, nullptr);
    ASSERT_NE(nullptr, region);
    auto creator = shm::Semaphore::create("test\\DataRingBrokenSem", 0, 8, nullptr);
    ASSERT_NE(nullptr, creator);
    auto freeSlots = shm::Semaphore::open("test\\DataRingBrokenSem", nullptr);
    ASSERT_NE(nullptr, freeSlots);
    auto filledSlots = shm::Semaphore::createLocal(0, 8);
    DataRing ring(region->data(), freeSlots.get(), filledSlots.get(), &logger);
    creator->destroy();
    EXPECT_EQ(ring.scratch(), ring.acquire(true, 10));
    EXPECT_EQ(1, sink.count("acquire: Master stream loop ERROR waiting on the data semaphore"));
    EXPECT_EQ(0, sink.count(kDropLine));
    EXPECT_EQ(1u, ring.dropped());
}

// A producer and a client on two threads: every published block arrives in
// order with its own samples and sequence number, through several laps.
TEST_F(DataRingTest, ProducerAndClientStayInStep) {
    constexpr uint32_t kBlocks = 100;
    std::thread client([this] {
        uint32_t index = 0;
        for (uint32_t expected = 1; expected <= kBlocks; ++expected) {
            ASSERT_EQ(shm::kOk, filledSlots->wait(5000));
            IqSlot* s = slot(index);
            EXPECT_EQ(expected, s->sequence);
            EXPECT_EQ(expected, s->paramsA.firstSampleNum);
            EXPECT_EQ(static_cast<int16_t>(expected), s->aI[s->paramsA.numSamples - 1]);
            ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
            index = (index + 1) % kRingSlots;
        }
    });
    std::vector<int16_t> samples(256);
    uint32_t published = 0;
    while (published < kBlocks) {
        std::fill(samples.begin(), samples.end(), static_cast<int16_t>(published + 1));
        if (ring->write(samples.data(), samples.data(), blockParams(published + 1, 256), 0, true)) {
            ++published;
        }
    }
    client.join();
    EXPECT_EQ(kBlocks, ring->committed());
}

// The stream thread waits on a full ring until the client frees a slot: the
// client's post ends the wait, not the end of the budget (a minute here).
class FullRingWait : public DataRingTest {
protected:
    void fill() {
        for (uint32_t k = 0; k < kRingSlots; ++k) {
            ASSERT_TRUE(publish(k));
        }
    }
    static constexpr int kMinuteOfTries = 6000;
};

TEST_F(FullRingWait, ClientsPostEndsTheWait) {
    fill();
    IqSlot* got = nullptr;
    std::thread producer([&] { got = ring->acquire(true, kMinuteOfTries); });
    ASSERT_TRUE(awaitFreeSlotWaiter()) << "the producer did not wait on the full ring";
    ASSERT_EQ(shm::kOk, filledSlots->wait(0));
    ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
    producer.join();
    EXPECT_EQ(slot(0), got);
    EXPECT_TRUE(ring->held());
    EXPECT_EQ(0, sink.count(kDropLine));
}

// Stopping the stream ends a wait under way and keeps later acquisitions
// from waiting; the drop is counted but not warned about.
TEST_F(FullRingWait, StoppingEndsTheWaitAtOnce) {
    fill();
    IqSlot* got = nullptr;
    std::thread producer([&] { got = ring->acquire(true, kMinuteOfTries); });
    ASSERT_TRUE(awaitFreeSlotWaiter()) << "the producer did not wait on the full ring";
    ring->setStopping(true);
    producer.join();
    EXPECT_EQ(ring->scratch(), got);
    EXPECT_FALSE(ring->commit(blockParams(0, 1), nullptr, 0));
    EXPECT_EQ(ring->scratch(), ring->acquire(true, kMinuteOfTries));
    ring->abandon();
    EXPECT_EQ(0, sink.count(kDropLine));
    EXPECT_EQ(2u, ring->dropped());

    ring->setStopping(false);
    ASSERT_EQ(shm::kOk, filledSlots->wait(0));
    ASSERT_EQ(shm::kOk, freeSlots->post(1, nullptr));
    EXPECT_EQ(slot(0), ring->acquire(true, 10));
}

}  // namespace
