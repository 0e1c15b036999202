// A counting semaphore that lives in a named region (or in its handle when
// unnamed) and waits on a futex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/web_shm/Mutex.h"
#include "core/platform/web_shm/ObjectHandle.h"
#include "core/platform/web_shm/Region.h"

namespace zovizid::platform::web_shm {

// The object in memory, native byte order, 32 bytes.
struct SemaphoreObject {
    uint32_t magic;     // kSemaphoreMagic
    uint32_t version;   // 1 usable, 2 destroyed by its creator
    int64_t count;
    int64_t maximum;    // the highest count post() may reach
    uint32_t sequence;  // futex word: +1 at every successful post and at destruction
    uint32_t waiters;   // threads inside a futex wait in wait()
};
static_assert(sizeof(SemaphoreObject) == 32);

constexpr uint32_t kSemaphoreMagic = 0x314D5349;  // "ISM1" in memory order

class Semaphore : public ObjectHandle<SemaphoreObject> {
public:
    static std::unique_ptr<Semaphore> createLocal(int64_t initial, int64_t maximum);
    static std::unique_ptr<Semaphore> create(const std::string& name, int64_t initial,
                                             int64_t maximum, int* error);
    static std::unique_ptr<Semaphore> open(const std::string& name, int* error);

    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one unit: kOk, kUnusable or kTimedOut. 0 ms tries once.
    int wait(unsigned ms);
    // The same, but gives up with kTimedOut as soon as *stop is not 0: the
    // thread that sets it calls wakeWaiters() after, so a wait that began
    // before the flag was set ends at once too. stop may be null.
    int wait(unsigned ms, const std::atomic<uint8_t>* stop);
    // Wakes every thread waiting on the object without giving it a unit; each
    // looks at its stop flag and the count again. Any thread may call it.
    void wakeWaiters();
    // Adds n units: kOk, or kUnusable when n < 0, the object is dead or the
    // count would pass the maximum (then nothing changes). previous, when
    // given, receives the count before the post.
    int post(int64_t n, int64_t* previous);

    int64_t count() const;
    int64_t maximum() const;

    // The work of the destructor. The creator of a named semaphore marks it
    // dead and wakes its waiters, whose wait() then returns kUnusable.
    void destroy();

private:
    Semaphore() = default;
};

}  // namespace zovizid::platform::web_shm
