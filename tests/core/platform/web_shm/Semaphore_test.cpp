/*
 * Exercises a counting semaphore whose state lies in a SemaphoreObject, reached through handles
 * that share it by name, or through a single handle when it is made with createLocal(). wait()
 * takes one unit, times out, or reports the object unusable; post() adds units or refuses without
 * changing anything. Where a test needs a thread asleep, it calls awaitWaiters() before it posts,
 * wakes or destroys, so that the event meets a wait already under way. The later tests pass work
 * between threads and check that no unit is lost or invented.
 */
#include "core/platform/web_shm/Semaphore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/platform/Clock.h"
#include "support/Eventually.h"

namespace zovizid::platform::web_shm {
namespace {

// Looks straight into the object's memory. These are plain reads, so use them only while no other
// thread is changing the field.
const SemaphoreObject& objectOf(const Semaphore& semaphore) {
    return *static_cast<const SemaphoreObject*>(semaphore.address());
}

// Waiting threads change this field while the test polls it, hence the atomic_ref over a plain
// integer.
uint32_t waitersOf(const Semaphore& semaphore) {
    auto* object = static_cast<SemaphoreObject*>(semaphore.address());
    return std::atomic_ref<uint32_t>(object->waiters).load();
}

// Returns once `count` threads sleep on the object.
void awaitWaiters(const Semaphore& semaphore, uint32_t count) {
    // Accepts more waiters than asked for. ASSERT_TRUE returns only from this helper, so the
    // calling test goes on after a failure.
    ASSERT_TRUE(vs_test::eventually([&] { return waitersOf(semaphore) >= count; }))
        << count << " threads did not wait on the semaphore";
}

TEST(Semaphore, NamedObjectLayoutAndOpen) {
    auto semaphore = Semaphore::create("Semaphore.layout", 3, 7, nullptr);
    ASSERT_TRUE(semaphore);
    // The object starts with four marker bytes; memcmp leaves out the literal's terminating NUL.
    EXPECT_EQ(std::memcmp(semaphore->address(), "ISM1", 4), 0);
    EXPECT_EQ(objectOf(*semaphore).version, 1u);
    EXPECT_EQ(objectOf(*semaphore).count, 3);
    EXPECT_EQ(objectOf(*semaphore).maximum, 7);
    EXPECT_EQ(semaphore->fd(), -1);
    auto opened = Semaphore::open("Semaphore.layout", nullptr);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->created());
    EXPECT_EQ(opened->address(), semaphore->address());
    // open() is given no maximum, so the 7 comes from the shared object.
    EXPECT_EQ(opened->maximum(), 7);

    int error = 0;
    EXPECT_EQ(Semaphore::open("Semaphore.unknown", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // Held in a variable so that the name exists during the open: it is found but is the wrong
    // kind of object, giving EINVAL and not ENOENT.
    auto mutex = Mutex::create("Semaphore.is-a-mutex", nullptr);
    error = 0;
    EXPECT_EQ(Semaphore::open("Semaphore.is-a-mutex", &error), nullptr);
    EXPECT_EQ(error, EINVAL);
}

// One post of n units on a fresh semaphore, with the state it must leave behind.
struct PostCase {
    int64_t initial;
    int64_t maximum;
    int64_t n;
    int result;
    int64_t countAfter;
    uint32_t sequenceAfter;
};

TEST(Semaphore, PostRules) {
    // A post is all or nothing: 1+4 reaches the maximum of 5 and passes, while 0+6 adds nothing at
    // all. The sequence moves by one for each accepted post, whatever n is.
    const PostCase cases[] = {
        {0, 1, 1, kOk, 1, 1},
        {1, 1, 1, kUnusable, 1, 0},        // at its maximum
        {2, 5, 0, kOk, 2, 1},              // nothing changes but the sequence
        {2, 5, -1, kUnusable, 2, 0},
        {0, 5, 6, kUnusable, 0, 0},
        {1, 5, 4, kOk, 5, 1},
        {5, INT64_MAX, INT64_MAX, kUnusable, 5, 0},  // no overflow past the maximum
    };
    for (const auto& c : cases) {
        auto semaphore = Semaphore::createLocal(c.initial, c.maximum);
        // A refused post must leave this output alone, so -99 has to survive; an accepted one
        // stores the count from before the post.
        int64_t previous = -99;
        EXPECT_EQ(semaphore->post(c.n, &previous), c.result) << c.initial << "+" << c.n;
        EXPECT_EQ(semaphore->count(), c.countAfter);
        EXPECT_EQ(objectOf(*semaphore).sequence, c.sequenceAfter);
        EXPECT_EQ(previous, c.result == kOk ? c.initial : -99);
    }
}

TEST(Semaphore, TimeOutsWithNothingToTake) {
    auto semaphore = Semaphore::createLocal(0, 10);
    for (unsigned ms : {0u, 1u, 30u}) {
        const int64_t start = steadyNow();
        EXPECT_EQ(semaphore->wait(ms), kTimedOut) << ms;
        // steadyNow() counts nanoseconds, so 30 ms is 30000000. Only the lower bound is checked,
        // since a busy machine may wake the thread late.
        EXPECT_GE(steadyNow() - start, static_cast<int64_t>(ms) * 1000000) << ms;
    }
    ASSERT_EQ(semaphore->post(2, nullptr), kOk);
    EXPECT_EQ(semaphore->wait(0), kOk);
    EXPECT_EQ(semaphore->wait(0), kOk);
    EXPECT_EQ(semaphore->wait(0), kTimedOut);
}

TEST(Semaphore, LongestWaitIsNotAnImmediateTimeOut) {
    auto semaphore = Semaphore::createLocal(0, 1);
    std::atomic<int> result{-1};
    // This is 4294967295 ms, nearly 50 days. Read as a signed 32-bit number it would be -1, a
    // deadline already past.
    std::thread waiter([&] { result = semaphore->wait(0xFFFFFFFFu); });
    awaitWaiters(*semaphore, 1);
    EXPECT_EQ(result.load(), -1);
    ASSERT_EQ(semaphore->post(1, nullptr), kOk);
    waiter.join();
    EXPECT_EQ(result.load(), kOk);
}

// A stop flag ends a wait: set before, the wait does not sleep; set while
// another thread waits (through another handle of the object), the setter's
// wakeWaiters() ends that wait at once. A unit already there is still taken.
TEST(Semaphore, StopFlagEndsAWaitUnderWay) {
    auto creator = Semaphore::create("Semaphore.stop", 0, 4, nullptr);
    ASSERT_TRUE(creator);
    std::atomic<uint8_t> stop{0};
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        // A handle of its own, so the wake-up has to travel through the shared object.
        auto handle = Semaphore::open("Semaphore.stop", nullptr);
        result = handle->wait(0xFFFFFFFFu, &stop);
    });
    awaitWaiters(*creator, 1);
    // The flag is set before the wake: a thread woken first could still read 0 and go back to
    // sleep.
    stop.store(1);
    creator->wakeWaiters();
    waiter.join();
    EXPECT_EQ(result.load(), kTimedOut);
    EXPECT_EQ(creator->count(), 0);

    // The flag is still set, so this returns without sleeping for the 60 seconds. After the post
    // below, the unit wins over the flag.
    EXPECT_EQ(creator->wait(60000, &stop), kTimedOut);
    ASSERT_EQ(creator->post(1, nullptr), kOk);
    EXPECT_EQ(creator->wait(60000, &stop), kOk);
    // A wake without a stop is only a spurious wake-up: the wait goes on.
    stop.store(0);
    std::thread late([&] { result = creator->wait(60000, &stop); });
    awaitWaiters(*creator, 1);
    creator->wakeWaiters();
    ASSERT_EQ(creator->post(1, nullptr), kOk);
    late.join();
    EXPECT_EQ(result.load(), kOk);
}

TEST(Semaphore, WaitersReturnUnusableWhenTheCreatorDestroysIt) {
    auto creator = Semaphore::create("Semaphore.destroyed", 0, 4, nullptr);
    ASSERT_TRUE(creator);
    constexpr int kWaiters = 3;
    // Opened by the test and not by the threads, so the object can still be examined after its
    // creator and the waiters are gone.
    std::vector<std::unique_ptr<Semaphore>> handles;
    for (int i = 0; i < kWaiters; ++i) {
        handles.push_back(Semaphore::open("Semaphore.destroyed", nullptr));
        ASSERT_TRUE(handles.back());
    }
    std::atomic<int> unusable{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            if (handles[static_cast<size_t>(i)]->wait(60000) == kUnusable) {
                ++unusable;
            }
        });
    }
    awaitWaiters(*creator, kWaiters);
    // Destroying the creator's handle ends the waits, but the other handles keep the memory
    // readable; its version then reads 2 instead of 1.
    creator.reset();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(unusable.load(), kWaiters);
    EXPECT_EQ(handles[0]->wait(0), kUnusable);
    EXPECT_EQ(handles[0]->post(1, nullptr), kUnusable);
    EXPECT_EQ(objectOf(*handles[0]).version, 2u);
}

TEST(Semaphore, PostOfManyWakesEveryWaiter) {
    auto semaphore = Semaphore::create("Semaphore.many", 0, 100, nullptr);
    constexpr int kWaiters = 4;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            auto handle = Semaphore::open("Semaphore.many", nullptr);
            if (handle->wait(60000) == kOk) {
                ++taken;
            }
        });
    }
    awaitWaiters(*semaphore, kWaiters);
    // One post carries four units, so waking a single sleeper would leave the others to time out
    // and taken would fall short.
    ASSERT_EQ(semaphore->post(kWaiters, nullptr), kOk);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(taken.load(), kWaiters);
    EXPECT_EQ(semaphore->count(), 0);
}

TEST(Semaphore, PingPongRoundTripsAcrossThreads) {
    auto ping = Semaphore::create("Semaphore.ping", 0, 1, nullptr);
    auto pong = Semaphore::create("Semaphore.pong", 0, 1, nullptr);
    ASSERT_TRUE(ping && pong);
    constexpr int kRounds = 20000;
    // A plain long is enough: each side touches it only after taking the unit the other posted
    // following its own update.
    long shared = 0;  // handed back and forth by the semaphores
    std::atomic<int> failures{0};
    std::thread responder([&] {
        auto in = Semaphore::open("Semaphore.ping", nullptr);
        auto out = Semaphore::open("Semaphore.pong", nullptr);
        for (int i = 0; i < kRounds; ++i) {
            if (in->wait(60000) != kOk) {
                ++failures;
                return;
            }
            shared += 1;
            if (out->post(1, nullptr) != kOk) {
                ++failures;
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        shared += 1;
        ASSERT_EQ(ping->post(1, nullptr), kOk);
        ASSERT_EQ(pong->wait(60000), kOk);
    }
    responder.join();
    EXPECT_EQ(failures.load(), 0);
    // Each of the 20000 rounds adds one on either side, 40000 in all.
    EXPECT_EQ(shared, 2L * kRounds);
}

TEST(Semaphore, ProducersAndConsumersLoseNoUnits) {
    // The two counts model a buffer of eight slots. Each post follows a take from the other
    // semaphore, so neither count can pass its maximum of 8.
    auto free = Semaphore::createLocal(8, 8);
    auto filled = Semaphore::createLocal(0, 8);
    constexpr int kItems = 20000;
    std::atomic<long> consumed{0};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            // The loop body is empty because wait() does the work; a time-out just means another
            // try.
            while (free->wait(1000) != kOk) {
            }
            filled->post(1, nullptr);
        }
    });
    std::vector<std::thread> consumers;
    std::atomic<int> remaining{kItems};
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&] {
            while (remaining.load() > 0) {
                // The short time-out lets an idle consumer look at remaining again. With an
                // endless wait it would hang once another consumer took the last item.
                if (filled->wait(20) == kOk) {
                    --remaining;
                    ++consumed;
                    free->post(1, nullptr);
                }
            }
        });
    }
    producer.join();
    for (auto& t : consumers) {
        t.join();
    }
    EXPECT_EQ(consumed.load(), kItems);
    // With all items consumed, every slot is free again: 8 and 0, as at the start.
    EXPECT_EQ(free->count(), 8);
    EXPECT_EQ(filled->count(), 0);
}

}  // namespace
}  // namespace zovizid::platform::web_shm
