/*
 * Locks by swapping the caller's owner id into a shared owner word that holds 0 while free, and
 * sleeps on that same word while another thread holds it. Named and local objects are both reached
 * through object_, so the locking code is the same for either. lock() raises a waiter count before
 * it sleeps, which lets unlock() skip the system call when nobody waits. destroy() changes the
 * version of a named object, and lock() checks that again after each sleep and after acquiring.
 */
#include "core/platform/web_shm/Mutex.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/platform/Clock.h"
#include "core/platform/web_shm/Futex.h"

namespace zovizid::platform::web_shm {

namespace {

// A waiter re-tries at least this often, even when no unlock wakes it.
constexpr unsigned kLockSliceMs = 10;

template <typename T>
std::atomic_ref<T> atomic(T& field) {
    return std::atomic_ref<T>(field);
}

bool usable(MutexObject& object) {
    return atomic(object.magic).load(std::memory_order_acquire) == kMutexMagic &&
           atomic(object.version).load(std::memory_order_acquire) == 1;
}

bool tryAcquire(MutexObject& object, int32_t me) {
    int32_t expected = 0;
    return atomic(object.owner).compare_exchange_strong(expected, me, std::memory_order_acq_rel);
}

uint32_t* ownerWord(MutexObject& object) {
    return reinterpret_cast<uint32_t*>(&object.owner);
}

void initialise(MutexObject& object) {
    std::memset(&object, 0, sizeof(object));
    atomic(object.magic).store(kMutexMagic, std::memory_order_relaxed);
    // Written last and with release order: a thread that reads version 1 with acquire also sees
    // the cleared fields and the magic.
    atomic(object.version).store(1, std::memory_order_release);
}

}  // namespace

int32_t ownerId() {
    static std::atomic<uint32_t> next{1};
    thread_local int32_t id = 0;
    while (id == 0) {
        // After wrap-around a 0 is skipped: 0 means "free" in the owner word.
        id = static_cast<int32_t>(next.fetch_add(1, std::memory_order_relaxed));
    }
    return id;
}

std::unique_ptr<Mutex> Mutex::createLocal() {
    std::unique_ptr<Mutex> mutex(new Mutex());
    initialise(mutex->local_);
    mutex->attachLocal();
    return mutex;
}

std::unique_ptr<Mutex> Mutex::create(const std::string& name, int* error) {
    auto mapping = web_shm::create(name, sizeof(MutexObject), error);
    if (!mapping) {
        return nullptr;
    }
    std::unique_ptr<Mutex> mutex(new Mutex());
    mutex->attachMapping(std::move(mapping), name, true);
    initialise(*mutex->object_);
    return mutex;
}

std::unique_ptr<Mutex> Mutex::open(const std::string& name, int* error) {
    auto mapping = openExisting(name, kMutexMagic, error);
    if (!mapping) {
        return nullptr;
    }
    std::unique_ptr<Mutex> mutex(new Mutex());
    mutex->attachMapping(std::move(mapping), name, false);
    return mutex;
}

Mutex::~Mutex() {
    destroy();
}

int Mutex::lock(unsigned ms) {
    MutexObject& object = *object_;
    if (!usable(object)) {
        return kUnusable;
    }
    const int32_t me = ownerId();
    bool acquired = tryAcquire(object, me);
    if (acquired) {
        atomic(object.recursion).store(0, std::memory_order_relaxed);
    } else if (atomic(object.owner).load(std::memory_order_acquire) == me) {
        // Recursion changes only while the caller holds the owner word, so relaxed order is
        // enough. Two locks leave it at 1; the first unlock() takes it to 0 and the second frees
        // the owner word.
        atomic(object.recursion).fetch_add(1, std::memory_order_relaxed);
        acquired = true;
    } else if (ms == 0) {
        return kTimedOut;
    }
    if (!acquired) {
        const int64_t deadline = steadyNow() + static_cast<int64_t>(ms) * 1000000;
        for (;;) {
            const int32_t seen = atomic(object.owner).load(std::memory_order_seq_cst);
            if (seen != 0) {
                // Counted before sleeping: unlock() clears the owner and then reads this count, so
                // either it sees the waiter, or the futex finds the owner word different from seen
                // and returns at once.
                atomic(object.waiters).fetch_add(1, std::memory_order_seq_cst);
                (void)futexWait(ownerWord(object), static_cast<uint32_t>(seen), kLockSliceMs);
                atomic(object.waiters).fetch_sub(1, std::memory_order_seq_cst);
            }
            if (!usable(object)) {
                return kUnusable;
            }
            if (tryAcquire(object, me)) {
                atomic(object.recursion).store(0, std::memory_order_relaxed);
                break;
            }
            if (steadyNow() >= deadline) {
                return kTimedOut;
            }
        }
    }
    // The creator may have destroyed the mutex while we took it.
    if (!usable(object)) {
        (void)unlock();
        // The unlock() above undid one level only, so a recursive holder keeps its outer lock and
        // the failed call leaves nothing to release.
        return kUnusable;
    }
    return kOk;
}

int Mutex::unlock() {
    MutexObject& object = *object_;
    // usable() is not asked here, so a holder can still release an object that was marked
    // destroyed meanwhile.
    if (atomic(object.owner).load(std::memory_order_acquire) != ownerId()) {
        return kUnusable;
    }
    if (atomic(object.recursion).load(std::memory_order_relaxed) > 0) {
        atomic(object.recursion).fetch_sub(1, std::memory_order_relaxed);
        return kOk;
    }
    atomic(object.owner).store(0, std::memory_order_seq_cst);
    if (atomic(object.waiters).load(std::memory_order_seq_cst) != 0) {
        futexWakeOne(ownerWord(object));
    }
    return kOk;
}

void Mutex::destroy() {
    if (!beginDestroy()) {
        return;
    }
    if (createdNamed()) {
        // The version changes before the wake so that woken waiters find the object dead. The
        // owner word stays as it is, so a thread that falls asleep just after the wake notices at
        // the end of its 10 ms slice.
        atomic(object_->version).store(2, std::memory_order_seq_cst);
        futexWakeAll(ownerWord(*object_));
    }
    detach();
}

}  // namespace zovizid::platform::web_shm
