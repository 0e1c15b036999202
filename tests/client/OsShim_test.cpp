/*
 * Drives the shim's C-style calls for semaphores, mutexes, events, threads and mappings through
 * opaque handles, and checks their answers: 0 for success, 1 for a refused or dead handle, 2 for a
 * time-out. Some tests hold the platform object directly as the service would and reach it by name
 * through the shim as the client would. Tests that block a thread first wait until it is counted
 * as waiting, so the wake-up or close that follows meets a real waiter. A closed handle's copy is
 * kept in several tests to show that it stays refused.
 */
#include "client/OsShim.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/ShimHandles.h"
#include "core/platform/Clock.h"
#include "core/platform/web_shm/Mutex.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"
#include "support/CaptureStderr.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

namespace web_shm = zovizid::platform::web_shm;
using zovizid::platform::sleepMs;
using zovizid::platform::steadyNow;

using vs_test::captureStderr;

// Waits until `count` threads wait on the semaphore object behind a shim
// handle (a local one lives in the handle, so the handle's table is asked).
void awaitSemaphoreWaiters(void* handle, uint32_t count) {
    // A failed assertion here ends only this helper; the calling test runs on.
    auto sync = zovizid::client::findSync(handle);
    ASSERT_TRUE(sync);
    // The waiter count lies in the semaphore's own memory and other threads change it meanwhile,
    // so it is read through atomic_ref.
    auto* object = static_cast<web_shm::SemaphoreObject*>(sync->semaphore->address());
    ASSERT_TRUE(vs_test::eventually([&] { return std::atomic_ref<uint32_t>(object->waiters).load() >= count; }))
        << count << " waiters did not wait on the semaphore";
}

// Event waiters are counted in the handle itself, so the count is read under the handle's mutex.
// The lock is dropped between polls, which lets further waiters enter and be counted.
void awaitEventWaiters(void* event, int count) {
    auto handle = zovizid::client::findEvent(event);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(vs_test::eventually([&] {
        std::lock_guard<std::mutex> lock(handle->mutex);
        return handle->waiting >= count;
    })) << count << " waiters did not wait on the event";
}

// Tells whether the page holding the address is mapped. mincore fails on an unmapped page; the
// residency byte it fills in is of no interest, since a mapped page may be out of memory.
bool isMapped(void* address) {
    unsigned char resident = 0;
    // mincore accepts only a page-aligned start, so the offset within the page is masked off: with
    // 4096-byte pages, 0x12345 becomes 0x12000.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) &
                                         ~(static_cast<uintptr_t>(getpagesize()) - 1));
    return mincore(page, 1, &resident) == 0;
}

// ---- semaphores and mutexes ----

TEST(ShimSemaphore, PostAndWaitWithCounts) {
    void* sem = nullptr;
    // Starts at 1 with a maximum of 3: the post of 2 fills it and reports the 1 from before. The
    // next post is refused whole and leaves the count at 3.
    ASSERT_EQ(zovizid_SemaphoreCreate(&sem, 1, 3), 0);
    ASSERT_NE(sem, nullptr);
    int64_t previous = -1;
    EXPECT_EQ(zovizid_SemaphorePost(sem, 2, &previous), 0);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(zovizid_SemaphorePost(sem, 1, &previous), 1);  // would pass 3
    // n <= 0 reports the count and posts nothing.
    for (int64_t n : {int64_t{0}, int64_t{-4}}) {
        previous = -1;
        EXPECT_EQ(zovizid_SemaphorePost(sem, n, &previous), 0);
        EXPECT_EQ(previous, 3);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(zovizid_SemaphoreWait(sem, 0), 0);
    }
    // The three waits above took the count to 0. An empty semaphore answers 2, both when only
    // polled and after a real wait.
    EXPECT_EQ(zovizid_SemaphoreWait(sem, 0), 2);
    EXPECT_EQ(zovizid_SemaphoreWait(sem, 20), 2);
    EXPECT_EQ(zovizid_SemaphoreClose(&sem), 0);
    EXPECT_EQ(sem, nullptr);
    EXPECT_EQ(zovizid_SemaphoreClose(&sem), 0);  // null slot: nothing to do
}

TEST(ShimSemaphore, LongTimeOutsAreTheLongestPlatformWait) {
    // Cut to 32 bits, 2^32 would become 0 and 2^32 + 5 would become 5 ms.
    for (uint64_t ms : {uint64_t{1} << 32, (uint64_t{1} << 32) + 5, UINT64_MAX}) {
        void* sem = nullptr;
        ASSERT_EQ(zovizid_SemaphoreCreate(&sem, 0, 1), 0);
        // Stays at -1 as long as the wait has not returned. A time-out cut to 0 would have ended
        // the wait with 2 instead of leaving it blocked until the post.
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = zovizid_SemaphoreWait(sem, ms); });
        awaitSemaphoreWaiters(sem, 1);
        EXPECT_EQ(result.load(), -1) << ms;
        ASSERT_EQ(zovizid_SemaphorePost(sem, 1, nullptr), 0);
        waiter.join();
        EXPECT_EQ(result.load(), 0) << ms;
        zovizid_SemaphoreClose(&sem);
    }
}

TEST(ShimSemaphore, SharedWithTheServiceSideByName) {
    int error = 0;
    // One side uses the platform class and the other the shim; the name alone joins them to the
    // same object.
    auto service = web_shm::Semaphore::create("shim.cmd", 0, 8, &error);
    ASSERT_TRUE(service);
    void* client = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&client, "shim.cmd"), 0);
    constexpr int kRounds = 5000;
    std::thread poster([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The maximum is 8, so a post is refused while eight are untaken. Trying again until
            // it is accepted makes exactly kRounds posts succeed, which is what the count of taken
            // ones is compared with.
            while (service->post(1, nullptr) != web_shm::kOk) {
                sleepMs(0);
                std::this_thread::yield();
            }
        }
    });
    int taken = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (zovizid_SemaphoreWait(client, 60000) == 0) {
            ++taken;
        }
    }
    poster.join();
    EXPECT_EQ(taken, kRounds);

    // The service destroying its semaphore wakes the client's waiter with 1.
    std::atomic<int> result{-1};
    // Every post has been taken by now, so this wait blocks.
    std::thread waiter([&] { result = zovizid_SemaphoreWait(client, 60000); });
    auto* object = static_cast<web_shm::SemaphoreObject*>(service->address());
    EXPECT_TRUE(vs_test::eventually([object] { return std::atomic_ref<uint32_t>(object->waiters).load() > 0; }))
        << "the client did not wait on the semaphore";
    // The waiter has to be counted before this. Otherwise the wait might start on an object
    // already destroyed, and the wake-up would not be tested.
    service.reset();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(zovizid_SemaphoreClose(&client), 0);
}

TEST(ShimSemaphore, CreatorCloseMarksTheNamedObjectDead) {
    void* creator = nullptr;
    ASSERT_EQ(zovizid_SemaphoreCreateNamed(&creator, "shim.dead", 0, 1), 0);
    void* opener = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&opener, "shim.dead"), 0);
    void* second = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&second, "shim.dead"), 0);
    // An opener's close leaves the object alive for the others.
    ASSERT_EQ(zovizid_SemaphoreClose(&second), 0);
    EXPECT_EQ(zovizid_SemaphorePost(opener, 1, nullptr), 0);
    EXPECT_EQ(zovizid_SemaphoreWait(opener, 0), 0);
    ASSERT_EQ(zovizid_SemaphoreClose(&creator), 0);
    // The answer is 1 and not the 2 of an empty semaphore, so an opener can tell a dead object
    // from a time-out. Its own handle still has to be closed, and that succeeds.
    EXPECT_EQ(zovizid_SemaphoreWait(opener, 0), 1);
    EXPECT_EQ(zovizid_SemaphoreClose(&opener), 0);
}

TEST(ShimMutex, RecursiveOwnedAndTimed) {
    void* mutex = nullptr;
    ASSERT_EQ(zovizid_MutexCreateNamed(&mutex, "shim.api-mutex"), 0);
    void* opened = nullptr;
    ASSERT_EQ(zovizid_MutexOpen(&opened, "shim.api-mutex"), 0);
    ASSERT_EQ(zovizid_MutexLock(mutex, 1000), 0);
    // Ownership goes with the thread and the named object, not with the handle, so the owner can
    // lock again through the second handle.
    ASSERT_EQ(zovizid_MutexLock(opened, 1000), 0);  // again by the owner
    int other[3] = {-1, -1, -1};
    // Only a second thread can show the refusals, because the owner's own lock calls would nest.
    // The results are stored and checked after the join.
    std::thread t([&] {
        other[0] = zovizid_MutexUnlock(opened);  // not the owner
        other[1] = zovizid_MutexLock(opened, 0);
        const int64_t start = steadyNow();
        other[2] = zovizid_MutexLock(opened, 30);
        // steadyNow counts nanoseconds, so 30 ms is 30,000,000.
        EXPECT_GE(steadyNow() - start, 30LL * 1000000);
    });
    t.join();
    EXPECT_NE(other[0], 0);
    EXPECT_EQ(other[1], 2);
    EXPECT_EQ(other[2], 2);
    // Two locks, one through each handle, need two unlocks, and both may go through the same
    // handle. The third finds nothing owned and is refused.
    EXPECT_EQ(zovizid_MutexUnlock(mutex), 0);
    EXPECT_EQ(zovizid_MutexUnlock(mutex), 0);
    EXPECT_NE(zovizid_MutexUnlock(mutex), 0);
    ASSERT_EQ(zovizid_MutexClose(&mutex), 0);  // the creator: dead from now on
    EXPECT_NE(zovizid_MutexLock(opened, 0), 0);
    // A dead mutex must not look like a busy one: 2 would invite the caller to try again.
    EXPECT_NE(zovizid_MutexLock(opened, 0), 2);
    EXPECT_EQ(zovizid_MutexClose(&opened), 0);
}

TEST(ShimMutex, ExclusiveAcrossThreads) {
    void* mutex = nullptr;
    ASSERT_EQ(zovizid_MutexCreate(&mutex), 0);
    long counter = 0;  // guarded by the shim mutex
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                if (zovizid_MutexLock(mutex, UINT64_MAX) != 0) {
                    ++failures;
                    // Without the lock the counter must not be touched, so the round is given up
                    // and shows as a failure.
                    continue;
                }
                ++counter;
                if (zovizid_MutexUnlock(mutex) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Four threads of 5000 rounds each. The counter is a plain long, so two threads inside the
    // lock at once could lose an increment and end below 20000.
    EXPECT_EQ(counter, 20000);
    EXPECT_EQ(zovizid_MutexClose(&mutex), 0);
}

// ---- open failures ----

struct OpenFailureCase {
    // One way for an open to fail: open must return 1 and print message, use must then fail on the
    // handle it left, and close must succeed and clear it.
    const char* what;
    std::function<int(void**)> open;
    std::function<int(void*)> use;
    std::function<int(void**)> close;
    const char* message;
};

TEST(ShimOpenFailures, OneLineAndAnEmptyHandleThatCloses) {
    // Held to the end of the test, so the cases that name this region find it and fail on its size
    // or kind, not on a missing name. Its 16 bytes are fewer than the 64 asked for.
    auto tooSmall = web_shm::create("shim.small-region", 16, nullptr);
    const OpenFailureCase cases[] = {
        {"semaphore", [](void** h) { return zovizid_SemaphoreOpen(h, "shim.none"); },
         [](void* h) { return zovizid_SemaphoreWait(h, 0); }, zovizid_SemaphoreClose,
         "shm_open: No such file or directory\n"},
        {"mutex", [](void** h) { return zovizid_MutexOpen(h, "shim.none"); },
         [](void* h) { return zovizid_MutexLock(h, 0); }, zovizid_MutexClose,
         "shm_open: No such file or directory\n"},
        {"mapping", [](void** h) { return zovizid_MappingOpen(h, "shim.none", 64, nullptr); },
         [](void*) { return 1; }, zovizid_MappingClose, "shm_open: No such file or directory\n"},
        {"mapping larger than the region",
         [](void** h) { return zovizid_MappingOpen(h, "shim.small-region", 64, nullptr); },
         [](void*) { return 1; }, zovizid_MappingClose, "shm_open: Invalid argument\n"},
        {"semaphore over a region of another kind",
         [](void** h) { return zovizid_SemaphoreOpen(h, "shim.small-region"); },
         [](void* h) { return zovizid_SemaphoreWait(h, 0); }, zovizid_SemaphoreClose,
         "shm_open: Invalid argument\n"},
    };
    for (const auto& c : cases) {
        void* handle = nullptr;
        int result = 0;
        const std::string text = captureStderr([&] { result = c.open(&handle); });
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(text, c.message) << c.what;
        // A failed open still stores a handle that has to be closed, unlike a failed create. The
        // mapping cases have no call to try on it, so their use simply returns 1.
        ASSERT_NE(handle, nullptr) << c.what;
        EXPECT_NE(c.use(handle), 0) << c.what;
        EXPECT_EQ(c.close(&handle), 0) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
    }
}

TEST(ShimOpenFailures, CreateFailuresAreSilentAndLeaveTheOutput) {
    // An arbitrary non-null value that is never dereferenced; finding it unchanged at the end
    // proves that no failed create wrote to its output.
    void* marker = reinterpret_cast<void*>(0x1234);
    void* handle = marker;
    const std::string text = captureStderr([&] {
        EXPECT_EQ(zovizid_MappingCreate(&handle, "shim.zero", 0, nullptr), 1);
        EXPECT_EQ(zovizid_SemaphoreCreateNamed(&handle, nullptr, 0, 1), 1);
        EXPECT_EQ(zovizid_MutexCreateNamed(&handle, nullptr), 1);
    });
    EXPECT_EQ(text, "");
    EXPECT_EQ(handle, marker);
}

// ---- handle checks ----

TEST(ShimHandles, MissingArgumentsAndWrongKindsAreRefused) {
    void* sem = nullptr;
    void* mutex = nullptr;
    void* event = nullptr;
    void* mapping = nullptr;
    ASSERT_EQ(zovizid_SemaphoreCreate(&sem, 1, 1), 0);
    ASSERT_EQ(zovizid_MutexCreate(&mutex), 0);
    ASSERT_EQ(zovizid_EventCreate(&event), 0);
    ASSERT_EQ(zovizid_MappingCreate(&mapping, "shim.kinds", 64, nullptr), 0);

    EXPECT_EQ(zovizid_SemaphoreCreate(nullptr, 0, 1), 1);
    EXPECT_EQ(zovizid_MutexCreate(nullptr), 1);
    EXPECT_EQ(zovizid_EventCreate(nullptr), 1);
    EXPECT_EQ(zovizid_SemaphoreWait(nullptr, 0), 1);
    EXPECT_NE(zovizid_MutexLock(nullptr, 0), 0);
    EXPECT_EQ(zovizid_EventSet(nullptr), 1);

    // Each of these loops offers one kind's calls the handles of the other three kinds.
    for (void* other : {mutex, event, mapping}) {
        EXPECT_EQ(zovizid_SemaphoreWait(other, 0), 1);
        EXPECT_EQ(zovizid_SemaphorePost(other, 1, nullptr), 1);
        // A successful close clears the slot it is given. Closing through a copy shows that a
        // refused one leaves the slot alone, and keeps the real handle for the closes at the end.
        void* copy = other;
        EXPECT_EQ(zovizid_SemaphoreClose(&copy), 1);
        EXPECT_EQ(copy, other);
    }
    for (void* other : {sem, event, mapping}) {
        EXPECT_NE(zovizid_MutexLock(other, 0), 0);
        EXPECT_NE(zovizid_MutexUnlock(other), 0);
    }
    for (void* other : {sem, mutex, mapping}) {
        EXPECT_EQ(zovizid_EventWait(other, 0), 1);
        EXPECT_EQ(zovizid_EventSet(other), 1);
    }
    for (void* other : {sem, mutex, event}) {
        void* copy = other;
        EXPECT_EQ(zovizid_MappingClose(&copy), 1);
        EXPECT_EQ(copy, other);
    }
    // Everything refused above is still intact.
    EXPECT_EQ(zovizid_SemaphoreWait(sem, 0), 0);
    EXPECT_EQ(zovizid_MutexLock(mutex, 0), 0);
    EXPECT_EQ(zovizid_MutexUnlock(mutex), 0);
    EXPECT_TRUE(web_shm::exists("shim.kinds"));
    EXPECT_EQ(zovizid_SemaphoreClose(&sem), 0);
    EXPECT_EQ(zovizid_MutexClose(&mutex), 0);
    EXPECT_EQ(zovizid_EventClose(&event), 0);
    EXPECT_EQ(zovizid_MappingClose(&mapping), 0);
}

// Cases that came from faults found.

struct StaleCase {
    // One kind of handle: make returns one that use accepts at once, which is why the semaphore
    // starts with a count and the event is already set.
    const char* what;
    std::function<void*()> make;
    std::function<int(void*)> use;        // 0 when the handle works
    std::function<int(void**)> close;
};

TEST(ShimHandleFaults, ClosedHandleStaysDeadWhenItsSlotIsReused) {
    const StaleCase cases[] = {
        {"semaphore",
         [] { void* h = nullptr; zovizid_SemaphoreCreate(&h, 5, 5); return h; },
         [](void* h) { return zovizid_SemaphoreWait(h, 0); }, zovizid_SemaphoreClose},
        {"mutex", [] { void* h = nullptr; zovizid_MutexCreate(&h); return h; },
         [](void* h) {
             // Unlocks again at once, so that the mutex is not left owned when the test closes it.
             const int r = zovizid_MutexLock(h, 0);
             return r != 0 ? r : zovizid_MutexUnlock(h);
         },
         zovizid_MutexClose},
        {"event", [] { void* h = nullptr; zovizid_EventCreate(&h); zovizid_EventSet(h); return h; },
         [](void* h) { return zovizid_EventWait(h, 0); }, zovizid_EventClose},
        {"mapping",
         [] { void* h = nullptr; zovizid_MappingCreate(&h, "shim.stale", 64, nullptr); return h; },
         [](void* h) {
             // Closing is the only call tried on a mapping handle. The copy takes the clearing,
             // since the handle comes in by value.
             void* copy = h;
             return zovizid_MappingClose(&copy) == 0 ? 0 : 1;  // consumes it when live
         },
         zovizid_MappingClose},
    };
    for (const auto& c : cases) {
        void* old = c.make();
        ASSERT_NE(old, nullptr) << c.what;
        // Taken before the close, which sets old to null.
        void* stale = old;
        ASSERT_EQ(c.close(&old), 0) << c.what;
        // The next handle takes the freed slot; the stale copy must not
        // reach it.
        void* fresh = c.make();
        ASSERT_NE(fresh, nullptr) << c.what;
        // The slot may be the same but the handle's value must differ, as that is all that tells
        // the stale copy from the live handle.
        EXPECT_NE(fresh, stale) << c.what;
        EXPECT_NE(c.use(stale), 0) << c.what;
        void* staleCopy = stale;
        EXPECT_NE(c.close(&staleCopy), 0) << c.what;
        EXPECT_EQ(c.use(fresh), 0) << c.what;
        // The mapping's use has closed the fresh handle already, so a second close would be
        // refused.
        if (std::string(c.what) != "mapping") {
            EXPECT_EQ(c.close(&fresh), 0) << c.what;
        }
    }
}

TEST(ShimHandleFaults, StalePostDoesNotCountIntoTheNewSemaphore) {
    void* first = nullptr;
    ASSERT_EQ(zovizid_SemaphoreCreate(&first, 0, 10), 0);
    void* stale = first;
    ASSERT_EQ(zovizid_SemaphoreClose(&first), 0);
    void* second = nullptr;
    ASSERT_EQ(zovizid_SemaphoreCreate(&second, 0, 10), 0);
    EXPECT_EQ(zovizid_SemaphorePost(stale, 3, nullptr), 1);
    int64_t count = -1;
    // A post of 0 only reads the count. A stale post that got through would show here as 3.
    EXPECT_EQ(zovizid_SemaphorePost(second, 0, &count), 0);
    EXPECT_EQ(count, 0);
    zovizid_SemaphoreClose(&second);
}

TEST(ShimHandleFaults, OpenAndCloseCyclesDoNotGrowTheHandleTable) {
    auto service = web_shm::Semaphore::create("shim.cycle", 0, 1, nullptr);
    auto& table = zovizid::client::ShimHandleTable::instance();
    // One open and close before measuring, so that slots the table sets up on first use are not
    // taken for growth.
    void* warm = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&warm, "shim.cycle"), 0);
    zovizid_SemaphoreClose(&warm);
    const size_t before = table.slotCount();
    for (int i = 0; i < 2000; ++i) {
        void* sem = nullptr;
        void* event = nullptr;
        ASSERT_EQ(zovizid_SemaphoreOpen(&sem, "shim.cycle"), 0);
        ASSERT_EQ(zovizid_EventCreate(&event), 0);
        zovizid_EventClose(&event);
        zovizid_SemaphoreClose(&sem);
    }
    // Each round holds two handles at once, so two extra slots are enough however many rounds run.
    // Without reuse, 2000 rounds would add 4000.
    EXPECT_LE(table.slotCount(), before + 2);
}

TEST(ShimHandleFaults, CloseWhileAnotherThreadWaitsOnTheSameHandle) {
    // The waiter's call keeps the object alive; it returns normally.
    void* sem = nullptr;
    ASSERT_EQ(zovizid_SemaphoreCreate(&sem, 0, 1), 0);
    // The close below clears sem, so the waiter and the last check need the value kept here.
    void* copy = sem;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = zovizid_SemaphoreWait(copy, 200); });
    awaitSemaphoreWaiters(copy, 1);
    EXPECT_EQ(zovizid_SemaphoreClose(&sem), 0);
    waiter.join();
    // Closing neither wakes the running wait nor makes it fail: it runs out its 200 ms and answers
    // 2. A call begun after the close gets 1.
    EXPECT_EQ(result.load(), 2);
    EXPECT_EQ(zovizid_SemaphoreWait(copy, 0), 1);
}

// ---- events ----

TEST(ShimEvent, ManualResetAndMinimumWait) {
    void* event = nullptr;
    ASSERT_EQ(zovizid_EventCreate(&event), 0);
    for (uint64_t ms : {uint64_t{0}, uint64_t{3}, uint64_t{25}}) {
        const int64_t start = steadyNow();
        EXPECT_EQ(zovizid_EventWait(event, ms), 2) << ms;
        // An event wait lasts at least 10 ms even when less is asked: 0 and 3 both become 10 ms,
        // while 25 stays 25. The factor turns milliseconds into nanoseconds.
        const int64_t least = static_cast<int64_t>(ms < 10 ? 10 : ms) * 1000000;
        EXPECT_GE(steadyNow() - start, least) << ms;
    }
    ASSERT_EQ(zovizid_EventSet(event), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(zovizid_EventWait(event, 0), 0);  // stays signalled
    }
    ASSERT_EQ(zovizid_EventReset(event), 0);
    // Back to a time-out: the reset ends the signalled state, which the waits before it did not
    // use up.
    EXPECT_EQ(zovizid_EventWait(event, 0), 2);
    EXPECT_EQ(zovizid_EventClose(&event), 0);
    EXPECT_EQ(event, nullptr);
}

TEST(ShimEvent, SetWakesEveryWaiter) {
    void* event = nullptr;
    ASSERT_EQ(zovizid_EventCreate(&event), 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (zovizid_EventWait(event, 60000) == 0) {
                ++woken;
            }
        });
    }
    // All three must be asleep first. The event stays set, so a thread arriving later would return
    // 0 without having been woken.
    awaitEventWaiters(event, 3);
    ASSERT_EQ(zovizid_EventSet(event), 0);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 3);
    zovizid_EventClose(&event);
}

// ---- threads ----

struct ThreadProbe {
    // Shared by a test and the thread it starts. It must outlive that thread, so the tests join
    // before it goes out of scope.
    std::atomic<int> calls{0};
    std::promise<void*> self;  // the thread's own handle, once created
    std::atomic<int> selfJoin{-1};
    std::atomic<int> selfClose{-1};
};

void* countCall(void* argument) {
    static_cast<ThreadProbe*>(argument)->calls++;
    return nullptr;
}

void* joinSelf(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    // Blocks until the creating test hands the handle over: the thread may be running before
    // ZovizidThreadCreate's caller can read the handle it was given.
    void* self = probe->self.get_future().get();
    probe->selfJoin = zovizid_ThreadJoin(self, 2000);
    void* copy = self;
    probe->selfClose = zovizid_ThreadClose(&copy);
    return nullptr;
}

TEST(ShimThread, CreateJoinClose) {
    ThreadProbe probe;
    void* thread = nullptr;
    ASSERT_EQ(zovizid_ThreadCreate(&thread, reinterpret_cast<void*>(&countCall), &probe), 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(zovizid_ThreadJoin(thread, 2000), 0);
    EXPECT_EQ(probe.calls.load(), 1);
    // Joining again is harmless and answers 0 at once, and so does joining null below. A null
    // semaphore or event handle is refused with 1 instead.
    EXPECT_EQ(zovizid_ThreadJoin(thread, 0), 0);  // already joined
    EXPECT_EQ(zovizid_ThreadClose(&thread), 0);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(zovizid_ThreadClose(&thread), 0);
    EXPECT_EQ(zovizid_ThreadJoin(nullptr, 0), 0);

    EXPECT_EQ(zovizid_ThreadCreate(nullptr, reinterpret_cast<void*>(&countCall), &probe), 1);
    void* none = reinterpret_cast<void*>(0x99);
    // A null function is refused before the output is written, so the caller's value survives.
    EXPECT_EQ(zovizid_ThreadCreate(&none, nullptr, &probe), 1);
    EXPECT_EQ(none, reinterpret_cast<void*>(0x99));
}

// A thread cannot join or free itself: both answer 1 without blocking, and
// the handle stays with its owner, who joins and frees it.
TEST(ShimThread, JoinOrCloseFromTheThreadItselfLeavesItToItsOwner) {
    ThreadProbe probe;
    void* thread = nullptr;
    ASSERT_EQ(zovizid_ThreadCreate(&thread, reinterpret_cast<void*>(&joinSelf), &probe), 0);
    // Releases the thread, which is waiting for this value before it tries to join and close
    // itself.
    probe.self.set_value(thread);
    // The thread's own refused calls have not used up the handle: its owner can still join it and,
    // below, free it.
    EXPECT_EQ(zovizid_ThreadJoin(thread, 2000), 0);
    EXPECT_EQ(probe.selfJoin.load(), 1);
    EXPECT_EQ(probe.selfClose.load(), 1);
    EXPECT_EQ(zovizid_ThreadClose(&thread), 0);
    EXPECT_EQ(thread, nullptr);
}

TEST(ShimThread, SleepOfZeroReturns) {
    zovizid_Sleep(0);
    const int64_t start = steadyNow();
    zovizid_Sleep(15);
    EXPECT_GE(steadyNow() - start, 15LL * 1000000);
}

// ---- mappings ----

TEST(ShimMapping, CreateOpenShareMemory) {
    void* created = nullptr;
    void* createdAddress = nullptr;
    ASSERT_EQ(zovizid_MappingCreate(&created, "shim.map", 1560, &createdAddress), 0);
    ASSERT_NE(createdAddress, nullptr);
    void* opened = nullptr;
    void* openedAddress = nullptr;
    ASSERT_EQ(zovizid_MappingOpen(&opened, "shim.map", 1560, &openedAddress), 0);
    // Within one process both handles give the same address, so the region is mapped once and
    // shared.
    EXPECT_EQ(openedAddress, createdAddress);
    // Four bytes take in the terminating zero, which the string comparison needs.
    std::memcpy(createdAddress, "cmd", 4);
    EXPECT_STREQ(static_cast<const char*>(openedAddress), "cmd");
    void* address = openedAddress;
    // Clears the handle and the address together, so the caller keeps no pointer into a region it
    // has let go.
    EXPECT_EQ(zovizid_MappingRelease(&opened, &address), 0);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(zovizid_MappingClose(&created), 0);
    // Once its creator has closed it, the name is gone too.
    EXPECT_FALSE(web_shm::exists("shim.map"));
}

TEST(ShimMappingFaults, ClosedRegionStaysWhileHeldAndIsUnmappedWithItsLastUser) {
    // The service creates the region; the client opens and closes it.
    auto service = web_shm::create("shim.device-map", 1032576, nullptr);
    ASSERT_TRUE(service);
    void* client = nullptr;
    void* address = nullptr;
    // Asking for less than the region's size is accepted; only asking for more fails.
    ASSERT_EQ(zovizid_MappingOpen(&client, "shim.device-map", 1952, &address), 0);
    ASSERT_EQ(zovizid_MappingClose(&client), 0);
    // Still held by the service: readable and writable.
    EXPECT_TRUE(isMapped(address));
    // Volatile keeps the compiler from dropping the write. Were the page gone, the test would
    // crash here.
    static_cast<volatile char*>(address)[0] = 7;
    service.reset();
    EXPECT_FALSE(isMapped(address));

    // The other order: the creator lets go first, the client's close unmaps.
    service = web_shm::create("shim.device-map", 4096, nullptr);
    ASSERT_EQ(zovizid_MappingOpen(&client, "shim.device-map", 4096, &address), 0);
    // The client's handle alone now holds the region, so the address stays mapped until that
    // handle is closed.
    service.reset();
    EXPECT_TRUE(isMapped(address));
    ASSERT_EQ(zovizid_MappingClose(&client), 0);
    EXPECT_FALSE(isMapped(address));
}

}  // namespace
