// A recursive mutex that lives in a named region (or in its handle when
// unnamed) and waits on a futex. Recursion is counted per owner id, a
// per-thread number, so any handle of the same object can unlock it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/web_shm/ObjectHandle.h"
#include "core/platform/web_shm/Region.h"

namespace zovizid::platform::web_shm {

// Results of lock(), wait() and post().
constexpr int kOk = 0;
constexpr int kUnusable = 1;  // not this kind of object, or its creator destroyed it
constexpr int kTimedOut = 2;

// The object in memory, native byte order, 20 bytes.
struct MutexObject {
    uint32_t magic;      // kMutexMagic
    uint32_t version;    // 1 usable, 2 destroyed by its creator
    int32_t owner;       // owner id of the holder, 0 when free; the futex word
    int32_t recursion;   // lock depth beyond the owner's first lock
    int32_t waiters;     // threads inside a futex wait in lock()
};
static_assert(sizeof(MutexObject) == 20);

constexpr uint32_t kMutexMagic = 0x31584D49;  // "IMX1" in memory order

// The caller's owner id: a per-thread number taken from a process-wide
// counter at the thread's first lock or unlock, never 0.
int32_t ownerId();

class Mutex : public ObjectHandle<MutexObject> {
public:
    static std::unique_ptr<Mutex> createLocal();
    static std::unique_ptr<Mutex> create(const std::string& name, int* error);
    static std::unique_ptr<Mutex> open(const std::string& name, int* error);

    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // kOk, kUnusable or kTimedOut. 0 ms tries once; 0xFFFFFFFF is the longest
    // wait (about 49.7 days), not an endless one.
    int lock(unsigned ms);
    // kOk, or kUnusable when the caller does not hold it.
    int unlock();

    // The work of the destructor. The creator of a named mutex marks it dead
    // and wakes its waiters, whose lock() then returns kUnusable.
    void destroy();

private:
    Mutex() = default;
};

}  // namespace zovizid::platform::web_shm
