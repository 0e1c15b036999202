/*
 * Tests a recursive mutex that is shared by name between handles or kept local without one. The
 * tests lock and unlock through handles while also reading the shared object behind them: owner,
 * recursion, waiters and version. Ownership belongs to the thread, not to the handle, so
 * contention has to be produced from a second thread. Destroying the creating handle kills a named
 * mutex for every handle, while destroying an opened one does not.
 */
#include "core/platform/web_shm/Mutex.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/web_shm/Semaphore.h"
#include "support/Eventually.h"

namespace zovizid::platform::web_shm {
namespace {

// Runs fn on another thread and returns its result.
template <typename Fn>
int onOtherThread(Fn fn) {
    int result = -1;
    std::thread t([&] { result = fn(); });
    // Joining first makes it safe to read the plain int. The helpers run one at a time, so a call
    // here blocks the test until fn returns.
    t.join();
    return result;
}

// The waiter count is a plain field that other threads change, so it is read through an
// atomic_ref. A value above 0 tells a test that a thread is waiting inside lock().
int32_t waitersOf(const Mutex& mutex) {
    return std::atomic_ref<int32_t>(static_cast<MutexObject*>(mutex.address())->waiters).load();
}

TEST(Mutex, NamedObjectLayout) {
    auto mutex = Mutex::create("Mutex.layout", nullptr);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->fd(), -1);
    EXPECT_TRUE(mutex->created());
    EXPECT_EQ(mutex->name(), "Mutex.layout");
    const auto* bytes = static_cast<const unsigned char*>(mutex->address());
    EXPECT_EQ(std::memcmp(bytes, "IMX1", 4), 0);
    const auto* object = static_cast<const MutexObject*>(mutex->address());
    EXPECT_EQ(object->version, 1u);
    EXPECT_EQ(object->owner, 0);
    ASSERT_EQ(mutex->lock(0), kOk);
    ASSERT_EQ(mutex->lock(0), kOk);
    EXPECT_EQ(object->owner, ownerId());
    // recursion counts the locks beyond the first, so two locks give 1. The owner is cleared only
    // by the second unlock.
    EXPECT_EQ(object->recursion, 1);
    EXPECT_EQ(mutex->unlock(), kOk);
    EXPECT_EQ(mutex->unlock(), kOk);
    EXPECT_EQ(object->owner, 0);
}

TEST(Mutex, OpenFailures) {
    int error = 0;
    EXPECT_EQ(Mutex::open("Mutex.unknown", &error), nullptr);
    EXPECT_EQ(error, ENOENT);

    // The semaphore stays alive in this variable so that its name exists. Opening it must then
    // fail for being the wrong kind, with EINVAL, rather than as unknown.
    auto semaphore = Semaphore::create("Mutex.is-a-semaphore", 0, 1, nullptr);
    error = 0;
    EXPECT_EQ(Mutex::open("Mutex.is-a-semaphore", &error), nullptr);
    EXPECT_EQ(error, EINVAL);

    // Eight bytes cannot hold a mutex object, so open() must refuse the region instead of reading
    // past it.
    auto tooSmall = create("Mutex.too-small", 8, nullptr);
    error = 0;
    EXPECT_EQ(Mutex::open("Mutex.too-small", &error), nullptr);
    EXPECT_EQ(error, EINVAL);
}

TEST(Mutex, OwnerIdsAreStableNonZeroAndPerThread) {
    const int32_t mine = ownerId();
    // An owner field of 0 means unlocked, so no thread may have 0 as its id.
    EXPECT_NE(mine, 0);
    EXPECT_EQ(ownerId(), mine);
    std::set<int32_t> ids{mine};
    for (int i = 0; i < 4; ++i) {
        // Each helper thread ends before the next one starts, so ids must not be reused after a
        // thread exits: 1 + 4 gives 5 different ones.
        ids.insert(onOtherThread([] { return static_cast<int>(ownerId()); }));
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(Mutex, RecursionNeedsAsManyUnlocksBeforeAnotherThreadGetsIt) {
    auto mutex = Mutex::create("Mutex.recursion", nullptr);
    auto other = Mutex::open("Mutex.recursion", nullptr);
    ASSERT_TRUE(mutex && other);
    ASSERT_EQ(mutex->lock(0), kOk);
    ASSERT_EQ(other->lock(1000), kOk);  // same thread through another handle
    EXPECT_EQ(onOtherThread([&] { return other->lock(0); }), kTimedOut);
    EXPECT_EQ(mutex->unlock(), kOk);
    // The first unlock only took back the nested lock. The mutex is still held once, so another
    // thread keeps timing out.
    EXPECT_EQ(onOtherThread([&] { return other->lock(0); }), kTimedOut);
    EXPECT_EQ(other->unlock(), kOk);
    EXPECT_EQ(onOtherThread([&] {
                  const int locked = other->lock(0);
                  // Only the thread that locked may unlock, so the release happens inside the same
                  // helper. A failed lock is returned as it is.
                  return locked == kOk ? other->unlock() : locked;
              }),
              kOk);
}

TEST(Mutex, UnlockByNonOwnerIsRefusedAndChangesNothing) {
    auto mutex = Mutex::createLocal();
    // Not held at all.
    EXPECT_EQ(mutex->unlock(), kUnusable);
    ASSERT_EQ(mutex->lock(0), kOk);
    EXPECT_EQ(onOtherThread([&] { return mutex->unlock(); }), kUnusable);
    const auto* object = static_cast<const MutexObject*>(mutex->address());
    EXPECT_EQ(object->owner, ownerId());
    // The refused unlock must leave the owner in place and recursion at 0, which means held
    // exactly once.
    EXPECT_EQ(object->recursion, 0);
    EXPECT_EQ(onOtherThread([&] { return mutex->lock(0); }), kTimedOut);
    EXPECT_EQ(mutex->unlock(), kOk);
    EXPECT_EQ(mutex->unlock(), kUnusable);
}

TEST(Mutex, TimeOutsOnAHeldMutex) {
    auto mutex = Mutex::createLocal();
    ASSERT_EQ(mutex->lock(0), kOk);
    for (unsigned ms : {0u, 1u, 30u}) {
        int64_t elapsedNs = 0;
        // The wait runs on another thread, because the owner would simply lock again without
        // waiting. Its clock starts and stops around lock() itself, leaving out the cost of
        // starting the thread.
        const int result = onOtherThread([&] {
            const int64_t start = steadyNow();
            const int r = mutex->lock(ms);
            elapsedNs = steadyNow() - start;
            return r;
        });
        EXPECT_EQ(result, kTimedOut) << ms;
        // Converts milliseconds to nanoseconds: 30 ms must last at least 30000000 ns, so waking
        // early is a failure.
        EXPECT_GE(elapsedNs, static_cast<int64_t>(ms) * 1000000) << ms;
    }
    EXPECT_EQ(mutex->unlock(), kOk);
}

TEST(Mutex, LongestWaitIsNotAnImmediateTimeOut) {
    auto mutex = Mutex::createLocal();
    ASSERT_EQ(mutex->lock(0), kOk);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        // The largest timeout must not wrap into a deadline that has already passed.
        result = mutex->lock(0xFFFFFFFFu);
        if (result == kOk) {
            mutex->unlock();
        }
    });
    // Asleep in its wait, not returned from it.
    EXPECT_TRUE(vs_test::eventually([&] { return waitersOf(*mutex) > 0 || result.load() != -1; }));
    // The wait above also stops if lock() returned early, so this check tells a sleeping waiter
    // from one that gave up.
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(mutex->unlock(), kOk);
    waiter.join();
    EXPECT_EQ(result.load(), kOk);
}

TEST(Mutex, WaitersReturnUnusableWhenTheCreatorDestroysIt) {
    auto creator = Mutex::create("Mutex.destroyed", nullptr);
    auto opened = Mutex::open("Mutex.destroyed", nullptr);
    ASSERT_TRUE(creator && opened);
    ASSERT_EQ(creator->lock(0), kOk);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = opened->lock(60000); });
    EXPECT_TRUE(vs_test::eventually([&] { return waitersOf(*opened) > 0; })) << "the lock did not wait";
    // Destroying the creator only after the waiter has gone to sleep makes sure that it is woken,
    // not that it found the mutex already dead.
    creator.reset();
    waiter.join();
    EXPECT_EQ(result.load(), kUnusable);
    // Dead for good, also for a fresh lock through the surviving handle.
    EXPECT_EQ(opened->lock(0), kUnusable);
    // The version goes from 1 to 2 when the mutex dies, and the surviving handle can still read
    // it.
    EXPECT_EQ(static_cast<const MutexObject*>(opened->address())->version, 2u);
    EXPECT_FALSE(exists("Mutex.destroyed"));
}

TEST(Mutex, OpenerDestroyLeavesTheMutexAlive) {
    auto creator = Mutex::create("Mutex.opener", nullptr);
    // This handle is opened and dropped at once. Only the creator's end may kill the mutex, so
    // locking it must still work.
    Mutex::open("Mutex.opener", nullptr).reset();
    EXPECT_EQ(creator->lock(0), kOk);
    EXPECT_EQ(creator->unlock(), kOk);
    // Local mutexes have no other holders to tell; they stay usable to the end.
    auto local = Mutex::createLocal();
    local->destroy();
    EXPECT_EQ(local->lock(0), kOk);
}

TEST(Mutex, ExclusiveAcrossThreadsAndHandles) {
    auto creator = Mutex::create("Mutex.counter", nullptr);
    ASSERT_TRUE(creator);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // A plain long loses increments if two threads are ever inside together, so the final total
    // exposes broken exclusion.
    long counter = 0;  // guarded by the mutex under test
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread opens its own handle, so exclusion must come from the shared object and
            // not from one handle.
            auto handle = Mutex::open("Mutex.counter", nullptr);
            for (int i = 0; i < kRounds; ++i) {
                if (handle->lock(0xFFFFFFFFu) != kOk) {
                    ++failures;
                    // The lock was not taken, so this round must neither touch the counter nor
                    // unlock.
                    continue;
                }
                if (i % 3 == 0) {
                    // Every third round nests a second lock. Its unlock must leave the mutex held
                    // until the outer one below.
                    handle->lock(0);  // recursive
                    ++counter;
                    handle->unlock();
                } else {
                    ++counter;
                }
                if (handle->unlock() != kOk) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // One increment per round gives 4 * 20000 = 80000.
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace zovizid::platform::web_shm
