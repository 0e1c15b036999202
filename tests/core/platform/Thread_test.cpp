/*
 * Runs real threads through the Thread class and checks how they are waited for, joined,
 * destroyed, named and given a priority. A gate, a promise or an atomic flag fixes the order
 * between the test and the thread, so results do not hang on scheduling. Locals captured by
 * reference are read after the thread has been joined, or are atomic. Several tests make the
 * thread act on its own Thread object, where a plain join could never finish.
 */
#include "core/platform/Thread.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/Clock.h"
#include "support/Eventually.h"

namespace zovizid::platform {
namespace {

// A gate the test opens to let a thread's function return.
struct Gate {
    std::atomic<bool> open{false};
    // Polls every millisecond, so the waiting thread may return slightly after the gate opens.
    void waitOpen() const {
        while (!open.load()) {
            sleepMs(1);
        }
    }
};

TEST(ThreadWaitExit, ZeroOnRunningThreadThenOneAfterItEnds) {
    Gate gate;
    std::atomic<bool> returned{false};
    // The function cannot return before the gate opens, so both waits below must time out with 0
    // however slowly the machine runs.
    auto thread = Thread::start([&] { gate.waitOpen(); returned = true; }, "wait-zero",
                                ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->waitExit(0), 0);
    EXPECT_EQ(thread->waitExit(30), 0);  // times out, thread keeps running
    EXPECT_FALSE(returned.load());
    gate.open = true;
    // A result of 1 means the thread ended and was joined. The limit of 60 seconds keeps a thread
    // that never ends from hanging the run.
    EXPECT_EQ(thread->waitExit(60000), 1);
    EXPECT_TRUE(returned.load());
    // Already joined: answers at once.
    EXPECT_EQ(thread->waitExit(0), 1);
    // 0xFFFFFFFF asks for a wait without limit. After the join it must return at once rather than
    // join a second time.
    EXPECT_EQ(thread->waitExit(0xFFFFFFFFu), 1);
}

TEST(ThreadWaitExit, ZeroOnFinishedThreadJoins) {
    std::atomic<bool> returned{false};
    auto thread = Thread::start([&] { returned = true; }, nullptr, ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(vs_test::eventually([&] { return returned.load(); })) << "the thread's function did not run";
    // The body sets its flag just after the function returns; poll with 0 ms.
    int result = 0;
    // Up to 10000 tries a millisecond apart give the thread about ten seconds to finish.
    for (int i = 0; i < 10000 && result == 0; ++i) {
        result = thread->waitExit(0);
        if (result == 0) {
            sleepMs(1);
        }
    }
    EXPECT_EQ(result, 1);
}

TEST(ThreadWaitExit, UnlimitedJoins) {
    auto thread = Thread::start([] { sleepMs(20); }, "unlimited", ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->waitExit(0xFFFFFFFFu), 1);
}

TEST(ThreadWaitExit, FromOwnThreadReturnsZeroWithoutWaiting) {
    // With an unlimited wait, a self-join would deadlock or abort; the
    // thread must be told 0 instead.
    std::atomic<Thread*> self{nullptr};
    // Starting at -1 tells a call that never ran from one that answered 0.
    std::atomic<int> results[2] = {-1, -1};
    Gate gate;
    auto thread = Thread::start(
        [&] {
            gate.waitOpen();
            results[0] = self.load()->waitExit(0xFFFFFFFFu);
            results[1] = self.load()->waitExit(1000);
        },
        "self-wait", ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    // The pointer exists only after start() returns, when the thread may already be running.
    // Storing it before opening the gate keeps the thread from loading null.
    self = thread.get();
    gate.open = true;
    EXPECT_EQ(thread->waitExit(60000), 1);
    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
}

TEST(ThreadLifecycle, DestructorJoinsTheBody) {
    std::atomic<bool> returned{false};
    auto thread = Thread::start([&] { sleepMs(30); returned = true; }, "dtor-join",
                                ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    // Destroying the Thread has to block until the function returns. The function writes to a
    // local of this test, so a body left running could write to it after the test has ended.
    thread.reset();
    EXPECT_TRUE(returned.load());
}

TEST(ThreadLifecycle, DestroyedOnItsOwnThreadDetachesAndFinishesCleanly) {
    // The function destroys its own Thread object; the body must still set
    // its exit flag in memory that is alive (ASan watches this).
    auto holder = std::make_shared<std::unique_ptr<Thread>>();
    std::atomic<int> tid{0};
    Gate gate;
    *holder = Thread::start(
        [holder, &tid, &gate] {
            gate.waitOpen();
            // The id is stored before the reset, because the test needs it to follow the thread
            // once the Thread object is gone.
            tid = threadId();
            holder->reset();
        },
        "self-destroy", ThreadPriority::Normal);
    // The holder is checked before the gate opens; afterwards the thread may reset it at any
    // moment.
    ASSERT_TRUE(*holder);
    gate.open = true;
    ASSERT_TRUE(vs_test::eventually([&] { return tid.load() != 0; })) << "the thread's function did not run";
    // A detached thread cannot be joined, so its end is seen from outside: Linux removes its entry
    // under /proc/self/task when it exits.
    const std::string task = "/proc/self/task/" + std::to_string(tid.load());
    struct stat info {};
    for (int i = 0; i < 20000 && ::stat(task.c_str(), &info) == 0; ++i) {
        sleepMs(1);
    }
    EXPECT_NE(::stat(task.c_str(), &info), 0) << "detached thread did not end";
}

// join() on the thread itself cannot join: it refuses and the Thread keeps
// owning its thread, which its owner then joins.
TEST(ThreadLifecycle, JoinOnItsOwnThreadKeepsTheOwner) {
    std::promise<Thread*> self;
    std::atomic<int> selfJoin{-1};
    std::atomic<int> isCurrent{-1};
    auto thread = Thread::start(
        [&] {
            // get() blocks until the test hands over the pointer with set_value(), so the thread
            // cannot use it too early.
            Thread* me = self.get_future().get();
            isCurrent = me->isCurrent() ? 1 : 0;
            selfJoin = me->join() ? 1 : 0;
        },
        "self-join", ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->isCurrent());
    self.set_value(thread.get());
    // The join refused inside the thread must not have marked it as joined, or this one would have
    // nothing left to wait for.
    EXPECT_TRUE(thread->join());
    EXPECT_EQ(isCurrent.load(), 1);
    EXPECT_EQ(selfJoin.load(), 0);
    EXPECT_EQ(thread->waitExit(0), 1);
}

TEST(ThreadLifecycle, ExplicitJoinThenDestroy) {
    std::atomic<int> runs{0};
    auto thread = Thread::start([&] { ++runs; }, "join", ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(thread->waitExit(0), 1);
    // The thread is already joined, so the destructor must neither join again nor run the function
    // again.
    thread.reset();
    EXPECT_EQ(runs.load(), 1);
}

// Reads the main thread's name. A new thread inherits its creator's name, so this is what an
// unnamed thread reports.
std::string processName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct NameCase {
    const char* given;
    std::string expected;
};

TEST(ThreadNames, KernelNameIsFirstFifteenCharacters) {
    // Linux keeps 16 bytes for a thread name including the terminator. Fifteen characters fit
    // whole and twenty are cut to fifteen; an empty or null name leaves the inherited one.
    const NameCase cases[] = {
        {"usbEvents", "usbEvents"},
        {"exactly15chars_", "exactly15chars_"},
        {"twenty-characters-xy", "twenty-characte"},
        {"", processName()},
        {nullptr, processName()},
    };
    for (const auto& c : cases) {
        std::string seen;
        auto thread = Thread::start(
            [&seen] {
                char name[64] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                seen = name;
            },
            c.given, ThreadPriority::Normal);
        ASSERT_TRUE(thread);
        // The join makes it safe to read the plain string the thread wrote.
        ASSERT_EQ(thread->waitExit(0xFFFFFFFFu), 1);
        EXPECT_EQ(seen, c.expected) << "given " << (c.given ? c.given : "(null)");
    }
}

TEST(ThreadNames, SetThreadNameCutsLongNames) {
    std::string seen;
    auto thread = Thread::start(
        [&seen] {
            setThreadName("a-name-much-longer-than-the-kernel-allows");
            char name[64] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
        },
        nullptr, ThreadPriority::Normal);
    ASSERT_TRUE(thread);
    thread.reset();
    EXPECT_EQ(seen, "a-name-much-lon");
}

TEST(ThreadPriorityHook, NonNormalPriorityStillRuns) {
    std::atomic<bool> ran{false};
    // The cast passes the raw value 2. Whatever becomes of the priority, the thread must start and
    // its function must run.
    auto thread = Thread::start([&] { ran = true; }, "prio", static_cast<ThreadPriority>(2));
    ASSERT_TRUE(thread);
    thread.reset();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(applyThreadPriority(), 0);
}

}  // namespace
}  // namespace zovizid::platform
