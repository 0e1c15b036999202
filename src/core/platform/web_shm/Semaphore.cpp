/*
 * Keeps the units in a 64-bit count and sleeps on a separate 32-bit sequence word, which can also
 * move when there is no unit to hand out. wait() takes a unit by compare-and-swap, or else sleeps
 * in slices until it gets one, is stopped, runs out of time or finds the object dead. post()
 * raises the count first, then the sequence, and only then looks for waiters to wake.
 * wakeWaiters() and the destruction of a named object move the same sequence to end sleeps without
 * a unit.
 */
#include "core/platform/web_shm/Semaphore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/platform/Clock.h"
#include "core/platform/web_shm/Futex.h"

namespace zovizid::platform::web_shm {

namespace {

// A waiter sleeps at most this long per futex wait, so a missed wake-up costs
// at most one slice.
constexpr int64_t kWaitSliceMs = 1000;

template <typename T>
std::atomic_ref<T> atomic(T& field) {
    return std::atomic_ref<T>(field);
}

bool usable(SemaphoreObject& object) {
    return atomic(object.magic).load(std::memory_order_acquire) == kSemaphoreMagic &&
           atomic(object.version).load(std::memory_order_acquire) == 1;
}

bool takeUnit(SemaphoreObject& object) {
    auto count = atomic(object.count);
    int64_t value = count.load(std::memory_order_acquire);
    while (value > 0) {
        // A failed exchange, spurious or not, reloads value, so the loop goes on only while units
        // remain and never takes the count below zero.
        if (count.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void initialise(SemaphoreObject& object, int64_t initial, int64_t maximum) {
    std::memset(&object, 0, sizeof(object));
    object.count = initial;
    object.maximum = maximum;
    atomic(object.magic).store(kSemaphoreMagic, std::memory_order_relaxed);
    // Release order publishes the count, maximum and magic written above to a thread that reads
    // version 1 with acquire.
    atomic(object.version).store(1, std::memory_order_release);
}

}  // namespace

std::unique_ptr<Semaphore> Semaphore::createLocal(int64_t initial, int64_t maximum) {
    std::unique_ptr<Semaphore> semaphore(new Semaphore());
    initialise(semaphore->local_, initial, maximum);
    semaphore->attachLocal();
    return semaphore;
}

std::unique_ptr<Semaphore> Semaphore::create(const std::string& name, int64_t initial,
                                             int64_t maximum, int* error) {
    auto mapping = web_shm::create(name, sizeof(SemaphoreObject), error);
    if (!mapping) {
        return nullptr;
    }
    std::unique_ptr<Semaphore> semaphore(new Semaphore());
    semaphore->attachMapping(std::move(mapping), name, true);
    // The name is already registered at this point; an open() that comes before the magic is
    // written fails with EINVAL.
    initialise(*semaphore->object_, initial, maximum);
    return semaphore;
}

std::unique_ptr<Semaphore> Semaphore::open(const std::string& name, int* error) {
    auto mapping = openExisting(name, kSemaphoreMagic, error);
    if (!mapping) {
        return nullptr;
    }
    std::unique_ptr<Semaphore> semaphore(new Semaphore());
    semaphore->attachMapping(std::move(mapping), name, false);
    return semaphore;
}

Semaphore::~Semaphore() {
    destroy();
}

int Semaphore::wait(unsigned ms) {
    return wait(ms, nullptr);
}

int Semaphore::wait(unsigned ms, const std::atomic<uint8_t>* stop) {
    SemaphoreObject& object = *object_;
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_seq_cst) != 0; };
    if (!usable(object)) {
        return kUnusable;
    }
    // A unit at hand wins over a stop request: here and in the loop the count is tried before the
    // flag, and a 0 ms call does not look at the flag.
    if (takeUnit(object)) {
        return kOk;
    }
    if (ms == 0) {
        return kTimedOut;
    }
    const int64_t deadline = steadyNow() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        // The sequence is read before the stop flag: a wakeWaiters() after
        // the flag was set changes it, so the futex wait below cannot sleep
        // through the stop.
        const uint32_t seen = atomic(object.sequence).load(std::memory_order_seq_cst);
        if (!usable(object)) {
            return kUnusable;
        }
        if (takeUnit(object)) {
            return kOk;
        }
        if (stopped()) {
            return kTimedOut;
        }
        const int64_t leftNs = deadline - steadyNow();
        // Rounded up so that the last fraction still sleeps: 1 ns left gives 1 ms, while nothing
        // left gives 0 and ends the wait.
        const int64_t leftMs = (leftNs + 999999) / 1000000;
        if (leftMs <= 0) {
            return kTimedOut;
        }
        // Raised before sleeping, while post() reads it after moving the sequence: either post()
        // sees this waiter, or the futex finds the sequence different from seen and returns at
        // once.
        atomic(object.waiters).fetch_add(1, std::memory_order_seq_cst);
        (void)futexWait(&object.sequence, seen, static_cast<unsigned>(std::min(leftMs, kWaitSliceMs)));
        atomic(object.waiters).fetch_sub(1, std::memory_order_seq_cst);
        if (!usable(object)) {
            return kUnusable;
        }
        if (takeUnit(object)) {
            return kOk;
        }
    }
}

int Semaphore::post(int64_t n, int64_t* previous) {
    SemaphoreObject& object = *object_;
    if (n < 0 || !usable(object)) {
        return kUnusable;
    }
    auto count = atomic(object.count);
    const int64_t maximum = atomic(object.maximum).load(std::memory_order_relaxed);
    int64_t value = count.load(std::memory_order_acquire);
    for (;;) {
        int64_t next = 0;
        // The overflow check covers the addition itself. With count 3 and maximum 5, n = 2 reaches
        // 5 and succeeds, while n = 3 would give 6 and is refused.
        if (__builtin_add_overflow(value, n, &next) || next > maximum) {
            return kUnusable;
        }
        if (count.compare_exchange_weak(value, next, std::memory_order_acq_rel)) {
            break;
        }
    }
    if (previous != nullptr) {
        *previous = value;
    }
    atomic(object.sequence).fetch_add(1, std::memory_order_seq_cst);
    if (n == 0 || atomic(object.waiters).load(std::memory_order_seq_cst) == 0) {
        return kOk;
    }
    // One unit can satisfy only one waiter. For more, all are woken, and those that find no unit
    // left go back to sleep while they have time.
    if (n == 1) {
        futexWakeOne(&object.sequence);
    } else {
        futexWakeAll(&object.sequence);
    }
    return kOk;
}

void Semaphore::wakeWaiters() {
    SemaphoreObject& object = *object_;
    atomic(object.sequence).fetch_add(1, std::memory_order_seq_cst);
    futexWakeAll(&object.sequence);
}

int64_t Semaphore::count() const {
    // A snapshot: other threads may change the count before the caller uses it.
    return atomic(object_->count).load(std::memory_order_acquire);
}

int64_t Semaphore::maximum() const {
    return atomic(object_->maximum).load(std::memory_order_relaxed);
}

void Semaphore::destroy() {
    if (!beginDestroy()) {
        return;
    }
    if (createdNamed()) {
        atomic(object_->version).store(2, std::memory_order_seq_cst);
        // The version is already 2 when the sequence moves, so a woken waiter finds the object
        // dead, and a thread that read the old sequence cannot fall asleep on it.
        atomic(object_->sequence).fetch_add(1, std::memory_order_seq_cst);
        futexWakeAll(&object_->sequence);
    }
    detach();
}

}  // namespace zovizid::platform::web_shm
