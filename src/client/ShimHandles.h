// The objects behind the OS shim's opaque handles, and the table that hands
// out and checks those handles.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/web_shm/Mutex.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"

namespace zovizid::client {

enum class ShimType { Sync, Mapping, Event };

struct ShimObject {
    explicit ShimObject(ShimType t) : type(t) {}
    virtual ~ShimObject() = default;
    const ShimType type;
};

// Kinds of a sync handle; 0 is the empty handle left by a failed open.
constexpr int kSyncEmpty = 0;
constexpr int kSyncSemaphore = 1;
constexpr int kSyncMutex = 2;

constexpr size_t kShimNameBytes = 256;

// A semaphore or a mutex.
struct zovizid_SyncHandle final : ShimObject {
    zovizid_SyncHandle() : ShimObject(ShimType::Sync) {}
    void* address = nullptr;  // the object in its region
    int descriptor = -1;      // web_shm objects have no file
    char name[kShimNameBytes] = {};
    std::unique_ptr<platform::web_shm::Semaphore> semaphore;
    std::unique_ptr<platform::web_shm::Mutex> mutex;
    int kind = kSyncEmpty;
};

struct zovizid_MappingHandle final : ShimObject {
    zovizid_MappingHandle() : ShimObject(ShimType::Mapping) {}
    void* address = nullptr;
    uint32_t size = 0;
    int descriptor = -1;
    char name[kShimNameBytes] = {};
    std::unique_ptr<platform::web_shm::Mapping> mapping;  // empty after a failed open
};

struct zovizid_Event final : ShimObject {
    zovizid_Event() : ShimObject(ShimType::Event) {}
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;    // guarded by mutex
    int waiting = 0;           // threads inside zovizid_EventWait; guarded by mutex
    bool manualReset = true;
};

// Copies name into a handle's buffer, at most 255 characters.
void copyShimName(char (&buffer)[kShimNameBytes], const char* name);

// Hands out handles as slot index plus the slot's generation, so a closed
// handle never matches a later object in the same slot. Free slots are
// reused, so the table only grows to the most handles alive at once.
class ShimHandleTable {
public:
    static ShimHandleTable& instance();

    void* add(std::shared_ptr<ShimObject> object);
    // The live object of handle, or null for an unknown or closed handle.
    // The caller's reference keeps the object alive while it works with it,
    // even when another thread closes the handle meanwhile.
    std::shared_ptr<ShimObject> find(void* handle);
    // Removes and returns the live object of handle, only when accept says it
    // is of the right kind; otherwise (or for an unknown handle) nothing
    // changes and the result is null.
    std::shared_ptr<ShimObject> take(void* handle,
                                     const std::function<bool(const ShimObject&)>& accept);

    size_t slotCount();

private:
    struct Slot {
        uint32_t generation = 1;
        std::shared_ptr<ShimObject> object;
    };
    bool decode(void* handle, size_t* index, uint32_t* generation) const;

    std::mutex mutex_;
    std::vector<Slot> slots_;        // guarded by mutex_
    std::vector<size_t> freeSlots_;  // guarded by mutex_
};

// Typed look-ups: null when the handle is not live or not of that type.
std::shared_ptr<zovizid_SyncHandle> findSync(void* handle);
std::shared_ptr<zovizid_MappingHandle> findMapping(void* handle);
std::shared_ptr<zovizid_Event> findEvent(void* handle);

// Clamps an API time-out to the platform's unsigned milliseconds.
unsigned platformTimeoutMs(uint64_t ms);

}  // namespace zovizid::client
