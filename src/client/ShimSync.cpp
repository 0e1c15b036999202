// Semaphores and mutexes of the OS shim, on the web_shm objects.
#include <cstdio>
#include <cstring>

#include "client/OsShim.h"
#include "client/ShimHandles.h"

namespace web_shm = zovizid::platform::web_shm;
using zovizid::client::findSync;
using zovizid::client::kSyncEmpty;
using zovizid::client::kSyncMutex;
using zovizid::client::kSyncSemaphore;
using zovizid::client::platformTimeoutMs;
using zovizid::client::ShimHandleTable;
using zovizid::client::ShimObject;
using zovizid::client::ShimType;
using zovizid::client::zovizid_SyncHandle;

namespace {

void* addSync(std::shared_ptr<zovizid_SyncHandle> handle) {
    return ShimHandleTable::instance().add(std::move(handle));
}

// semaphore must not be null: its address is read before ownership moves into the handle.
std::shared_ptr<zovizid_SyncHandle> semaphoreHandle(std::unique_ptr<web_shm::Semaphore> semaphore,
                                            const char* name) {
    auto handle = std::make_shared<zovizid_SyncHandle>();
    handle->address = semaphore->address();
    handle->semaphore = std::move(semaphore);
    handle->kind = kSyncSemaphore;
    zovizid::client::copyShimName(handle->name, name);
    return handle;
}

// The counterpart of semaphoreHandle; the kind set here is what later keeps semaphore calls away
// from a mutex.
std::shared_ptr<zovizid_SyncHandle> mutexHandle(std::unique_ptr<web_shm::Mutex> mutex, const char* name) {
    auto handle = std::make_shared<zovizid_SyncHandle>();
    handle->address = mutex->address();
    handle->mutex = std::move(mutex);
    handle->kind = kSyncMutex;
    zovizid::client::copyShimName(handle->name, name);
    return handle;
}

// The one message of the layer: an open of a name that is not there (or not
// of that kind). The caller still gets an empty handle to close.
void reportOpenFailure(void** out, int error) {
    std::fprintf(stderr, "shm_open: %s\n", std::strerror(error));
    *out = addSync(std::make_shared<zovizid_SyncHandle>());
}

// An empty handle from a failed open has kind 0, so an operation on it gets null here and returns
// 1. The reference returned keeps the object alive through a blocking wait, even when another
// thread closes the handle.
std::shared_ptr<zovizid_SyncHandle> findKind(void* handle, int kind) {
    auto sync = findSync(handle);
    if (!sync || sync->kind != kind) {
        return nullptr;
    }
    return sync;
}

// Closing nothing counts as success. A live handle of the other kind is refused with 1: it stays
// open and *slot keeps its value.
int closeSync(void** slot, int kind) {
    if (slot == nullptr || *slot == nullptr) {
        return 0;
    }
    auto taken = ShimHandleTable::instance().take(*slot, [kind](const ShimObject& object) {
        if (object.type != ShimType::Sync) {
            return false;
        }
        const int found = static_cast<const zovizid_SyncHandle&>(object).kind;
        // Empty handles pass for both kinds, since a failed semaphore open and a failed mutex open
        // leave the same empty object.
        return found == kind || found == kSyncEmpty;
    });
    if (!taken) {
        return 1;
    }
    *slot = nullptr;
    // Destroying the holder marks a named object dead when this handle
    // created it; with a concurrent user still inside a call on this handle,
    // that happens when the call returns.
    return 0;
}

}  // namespace

// On failure *handle is left as it was, unlike in zovizid_SemaphoreOpen.
int zovizid_SemaphoreCreate(void** handle, int64_t initial, int64_t maximum) {
    if (handle == nullptr) {
        return 1;
    }
    auto semaphore = web_shm::Semaphore::createLocal(initial, maximum);
    if (!semaphore) {
        return 1;
    }
    *handle = addSync(semaphoreHandle(std::move(semaphore), ""));
    return 0;
}

int zovizid_SemaphoreCreateNamed(void** handle, const char* name, int64_t initial, int64_t maximum) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    auto semaphore = web_shm::Semaphore::create(name, initial, maximum, nullptr);
    if (!semaphore) {
        return 1;
    }
    *handle = addSync(semaphoreHandle(std::move(semaphore), name));
    return 0;
}

// A failed open still writes a handle: *handle becomes non-null although 1 is returned. Callers
// must therefore judge success by the result, not by the handle, and close the empty handle to
// free its slot. A null argument returns earlier and writes nothing.
int zovizid_SemaphoreOpen(void** handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    int error = 0;
    auto semaphore = web_shm::Semaphore::open(name, &error);
    if (!semaphore) {
        reportOpenFailure(handle, error);
        return 1;
    }
    *handle = addSync(semaphoreHandle(std::move(semaphore), name));
    return 0;
}

int zovizid_SemaphoreWait(void* handle, uint64_t ms) {
    return zovizid_SemaphoreWaitUnless(handle, ms, nullptr);
}

// stop may be null, which is how the plain wait calls this. The result of the semaphore's own wait
// is passed through; 1 is also the answer for a handle that is not a live semaphore.
int zovizid_SemaphoreWaitUnless(void* handle, uint64_t ms, const std::atomic<uint8_t>* stop) {
    auto sync = findKind(handle, kSyncSemaphore);
    if (!sync) {
        return 1;
    }
    return sync->semaphore->wait(platformTimeoutMs(ms), stop);
}

int zovizid_SemaphoreWake(void* handle) {
    auto sync = findKind(handle, kSyncSemaphore);
    if (!sync) {
        return 1;
    }
    sync->semaphore->wakeWaiters();
    return 0;
}

int zovizid_SemaphorePost(void* handle, int64_t n, int64_t* previous) {
    auto sync = findKind(handle, kSyncSemaphore);
    if (!sync) {
        return 1;
    }
    // Zero or a negative n adds nothing and only reports the count: with a count of 3, n = 0 sets
    // *previous to 3 and succeeds.
    if (n <= 0) {
        if (previous != nullptr) {
            *previous = sync->semaphore->count();
        }
        return 0;
    }
    int64_t before = 0;
    // A refused post returns before *previous is written, so the caller's value is then unchanged.
    if (sync->semaphore->post(n, &before) != web_shm::kOk) {
        return 1;
    }
    if (previous != nullptr) {
        *previous = before;
    }
    return 0;
}

int zovizid_SemaphoreClose(void** handle) {
    return closeSync(handle, kSyncSemaphore);
}

int zovizid_MutexCreate(void** handle) {
    if (handle == nullptr) {
        return 1;
    }
    auto mutex = web_shm::Mutex::createLocal();
    if (!mutex) {
        return 1;
    }
    *handle = addSync(mutexHandle(std::move(mutex), ""));
    return 0;
}

int zovizid_MutexCreateNamed(void** handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    auto mutex = web_shm::Mutex::create(name, nullptr);
    if (!mutex) {
        return 1;
    }
    *handle = addSync(mutexHandle(std::move(mutex), name));
    return 0;
}

// Fails in the same way as zovizid_SemaphoreOpen: an empty handle is left in *handle and has to be
// closed.
int zovizid_MutexOpen(void** handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    int error = 0;
    auto mutex = web_shm::Mutex::open(name, &error);
    if (!mutex) {
        reportOpenFailure(handle, error);
        return 1;
    }
    *handle = addSync(mutexHandle(std::move(mutex), name));
    return 0;
}

// LockDeviceApi reads 0 as lock taken, 2 as time run out and anything else as a failure, so the
// mutex's own codes have to be passed on unchanged.
int zovizid_MutexLock(void* handle, uint64_t ms) {
    auto sync = findKind(handle, kSyncMutex);
    if (!sync) {
        return 1;
    }
    return sync->mutex->lock(platformTimeoutMs(ms));
}

int zovizid_MutexUnlock(void* handle) {
    auto sync = findKind(handle, kSyncMutex);
    if (!sync) {
        return 1;
    }
    return sync->mutex->unlock();
}

int zovizid_MutexClose(void** handle) {
    return closeSync(handle, kSyncMutex);
}
