/*
 * Keeps the process-wide record of devices: live handles, objects in use by calls, thread roles,
 * current selections and threads still to be joined. registerDevice gives an object a handle, and
 * liveDevice turns that handle back into a counted DeviceRef. Before an object is destroyed,
 * closeHandlesAndWait makes its handles stale and waits until the last DeviceRef is gone. These
 * lists share one lock, registryLock(), while the connection to the service has its own. Both
 * locks are built at load time and rebuilt in a forked child.
 */
#include "client/ClientState.h"

#include <pthread.h>

#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <new>
#include <vector>

#include "client/DeviceObject.h"
#include "client/LogForwarding.h"
#include "client/OsShim.h"
#include "client/ServiceConnection.h"
#include "core/api/ErrorInfo.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/AsciiCase.h"
#include "core/platform/Clock.h"
#include "core/platform/web_shm/WebShm.h"

namespace zovizid::client {

namespace {

// Storage for the two locks, so that the fork child can rebuild them in
// place: a lock held by another thread at fork() would never be released in
// the child.
alignas(std::mutex) unsigned char connectionLockStorage[sizeof(std::mutex)];
alignas(std::mutex) unsigned char registryLockStorage[sizeof(std::mutex)];

// A slot that outlives its object: a null object marks it free, and the generation carries on so
// that the next object in the slot gets a different handle.
struct HandleEntry {
    DeviceObject* object = nullptr;
    uint32_t generation = 1;
};

struct SelectedEntry {
    char serial[ZOVIZID_API_MAX_SER_NO_LEN];
    uint32_t tuner;
    uint8_t slave;
    DeviceObject* object;
    zovizid_api_DeviceT device;  // the record as selected, its handle field zero
};

// There is one entry for each pair of object and role, naming the thread that took the role last.
struct ThreadRole {
    DeviceObject* object;
    int role;
    int threadId;
};

// From retireThread on, this entry owns both the thread and the object; reapRetired joins the one
// and deletes the other.
struct RetiredThread {
    DeviceObject* object;
    void* thread;
};

// All guarded by registryLock().
struct Registries {
    std::vector<HandleEntry> handles;
    std::map<const DeviceObject*, int> held;  // objects held by API calls, and how many
    std::condition_variable letGo;            // a call let go of its object
    std::deque<uintptr_t> released;
    std::vector<ThreadRole> roles;
    std::vector<RetiredThread> retired;
    std::vector<SelectedEntry> selected;
};

// Never deleted, so threads still running while the process exits do not find destroyed lists.
Registries& registries() {
    static Registries* r = new Registries();  // lives for the whole process
    return *r;
}

constexpr unsigned kIndexBits = 16;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

// The low 16 bits hold the slot number plus one and the bits above them the generation. Slot 0
// with generation 1 gives 0x10001, slot 2 with generation 3 gives 0x30003. The plus one keeps the
// low part from being zero, so a handle is never null.
uintptr_t makeHandle(size_t index, uint32_t generation) {
    return (static_cast<uintptr_t>(generation) << kIndexBits) | (index + 1);
}

// Needs registryLock(). The handle is only taken apart as a number and never dereferenced, so a
// stale or arbitrary pointer just yields null: once slot 0 is closed and at generation 2, the old
// 0x10001 no longer matches. The result points into the vector and holds only until the lock is
// released or a slot is added.
HandleEntry* entryForLocked(const void* handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t index = value & kIndexMask;
    Registries& r = registries();
    if (index == 0 || index > r.handles.size()) return nullptr;
    HandleEntry& entry = r.handles[index - 1];
    if (entry.object == nullptr || (value >> kIndexBits) != entry.generation) return nullptr;
    return &entry;
}

// Every handle given out for the object goes stale.
void closeHandlesLocked(const DeviceObject* object) {
    for (HandleEntry& entry : registries().handles) {
        if (entry.object == object) {
            entry.object = nullptr;
            ++entry.generation;
            // After 4294967295 the counter wraps to 0, which is skipped, so generations start
            // again at 1.
            if (entry.generation == 0) entry.generation = 1;
        }
    }
}

// Only the thread that called fork exists in the child, so nothing is locked here. The locks and
// the condition variable are built over the old ones without destroying those, as their state may
// belong to threads that are gone. Handles, selections and roles are left as they were.
void onForkChild() {
    new (connectionLockStorage) std::mutex();
    new (registryLockStorage) std::mutex();
    // The calls that held objects ran on threads the child does not have.
    Registries& r = registries();
    new (&r.letGo) std::condition_variable();
    r.held.clear();
}

// Reads the full array length whatever the text length, so the source must be that large. The last
// byte is forced to zero, which makes later comparisons stop inside the array.
void copySerial(char (&out)[ZOVIZID_API_MAX_SER_NO_LEN], const char* serial) {
    std::memcpy(out, serial, ZOVIZID_API_MAX_SER_NO_LEN);
    out[ZOVIZID_API_MAX_SER_NO_LEN - 1] = '\0';
}

// Runs during static initialisation, and the locks are not usable before it. Static initialisers
// in other source files must not take them, because the order between files is not fixed. The fork
// handler is registered only once there are locks to rebuild.
struct InitGlobals {
    InitGlobals() {
        new (connectionLockStorage) std::mutex();
        new (registryLockStorage) std::mutex();
        pthread_atfork(nullptr, nullptr, &onForkChild);
        registries();
        forwardingSink();
        ipc::namePrefix();
    }
};

const InitGlobals initGlobals;

}  // namespace

std::mutex& connectionLock() {
    return *std::launder(reinterpret_cast<std::mutex*>(connectionLockStorage));
}

std::mutex& registryLock() {
    return *std::launder(reinterpret_cast<std::mutex*>(registryLockStorage));
}

void recordErrorV(ErrorRecord* record, const char* file, const char* function, int line, const char* format,
                  va_list args) {
    setErrorInfo(record, static_cast<uint64_t>(platform::wallClockMicros()), file, function, line, format, args);
}

void recordError(ErrorRecord* record, const char* file, const char* function, int line, const char* format,
                 ...) {
    va_list args;
    va_start(args, format);
    recordErrorV(record, file, function, line, format, args);
    va_end(args);
}

void recordApiError(const char* file, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    recordErrorV(&connection().apiError, file, function, line, format, args);
    va_end(args);
}

// Takes the first free slot before it adds one, so the table grows only to the largest number of
// objects registered at once. Returns null when it is full.
void* registerDevice(DeviceObject* object) {
    std::lock_guard<std::mutex> lock(registryLock());
    Registries& r = registries();
    size_t index = 0;
    while (index < r.handles.size() && r.handles[index].object != nullptr) ++index;
    if (index == r.handles.size()) {
        // The highest index allowed is 65534, which plus one is 65535 and just fits the 16 bits.
        if (index >= kIndexMask) return nullptr;
        r.handles.push_back(HandleEntry{});
    }
    HandleEntry& entry = r.handles[index];
    entry.object = object;
    return reinterpret_cast<void*>(makeHandle(index, entry.generation));
}

// Does not wait for holders, unlike closeHandlesAndWait. The roles are dropped so that a later
// object at the same address does not inherit them.
void unregisterDevice(DeviceObject* object) {
    std::lock_guard<std::mutex> lock(registryLock());
    Registries& r = registries();
    closeHandlesLocked(object);
    std::erase_if(r.roles, [object](const ThreadRole& role) { return role.object == object; });
}

// The hold moves over without a change to the count, so only the hold given up needs the lock.
// Without the self check, reset() would let go of the very object to be kept.
DeviceRef& DeviceRef::operator=(DeviceRef&& other) noexcept {
    if (this != &other) {
        reset();
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

void DeviceRef::reset() {
    if (object_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        Registries& r = registries();
        const auto it = r.held.find(object_);
        // An entry is erased at zero because closeHandlesAndWait tests for its absence, not for a
        // count. It may be missing already, since a forked child clears the map while references
        // copied from the parent still exist.
        if (it != r.held.end() && --it->second == 0) r.held.erase(it);
    }
    registries().letGo.notify_all();
    object_ = nullptr;
}

DeviceRef liveDevice(const void* handle) {
    if (handle == nullptr) return DeviceRef();
    std::lock_guard<std::mutex> lock(registryLock());
    HandleEntry* entry = entryForLocked(handle);
    if (entry == nullptr) return DeviceRef();
    // Counted under the same lock as the lookup. closeHandlesAndWait therefore either sees this
    // hold and waits for it, or has already closed the handle, and the lookup fails.
    ++registries().held[entry->object];
    return DeviceRef(entry->object);
}

// Takes no hold, so the answer may be out of date as soon as it is returned; use liveDevice to
// work with the object.
bool isLiveDevice(const void* handle) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> lock(registryLock());
    return entryForLocked(handle) != nullptr;
}

// Closing the handles first prevents new holds, so the count can only fall. The wait gives up the
// lock so that DeviceRef::reset can take it. The calling thread must not hold a DeviceRef to the
// object, or this never returns.
void closeHandlesAndWait(DeviceObject* object) {
    std::unique_lock<std::mutex> lock(registryLock());
    closeHandlesLocked(object);
    Registries& r = registries();
    r.letGo.wait(lock, [&r, object] { return r.held.count(object) == 0; });
}

bool anyLiveDevice() {
    std::lock_guard<std::mutex> lock(registryLock());
    for (const HandleEntry& entry : registries().handles) {
        if (entry.object != nullptr) return true;
    }
    return false;
}

// Remembers the handle's number only, and drops the oldest beyond kReleasedHandles. A handle
// released long ago can thus look like one never given out.
void markReleased(const void* handle) {
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> lock(registryLock());
    std::deque<uintptr_t>& released = registries().released;
    released.push_back(reinterpret_cast<uintptr_t>(handle));
    while (released.size() > kReleasedHandles) released.pop_front();
}

bool isReleasedHandle(const void* handle) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> lock(registryLock());
    if (entryForLocked(handle) != nullptr) return false;
    for (uintptr_t value : registries().released) {
        if (value == reinterpret_cast<uintptr_t>(handle)) return true;
    }
    return false;
}

size_t releasedHandleCount() {
    std::lock_guard<std::mutex> lock(registryLock());
    return registries().released.size();
}

// A second thread that takes the same role for the object replaces the first, so the list does not
// grow when threads are restarted.
void setThreadRole(DeviceObject* object, int role) {
    const int tid = platform::threadId();
    std::lock_guard<std::mutex> lock(registryLock());
    for (ThreadRole& entry : registries().roles) {
        if (entry.object == object && entry.role == role) {
            entry.threadId = tid;
            return;
        }
    }
    registries().roles.push_back(ThreadRole{object, role, tid});
}

// False as well when no thread has taken the role yet. stopForSwap asks this to avoid waiting on
// its own thread.
bool isThreadRole(DeviceObject* object, int role) {
    const int tid = platform::threadId();
    std::lock_guard<std::mutex> lock(registryLock());
    for (const ThreadRole& entry : registries().roles) {
        if (entry.object == object && entry.role == role) return entry.threadId == tid;
    }
    return false;
}

void rememberSelection(const zovizid_api_DeviceT& device, DeviceObject* object) {
    SelectedEntry entry{};
    copySerial(entry.serial, device.SerNo);
    entry.tuner = static_cast<uint32_t>(device.tuner);
    entry.slave = device.rspDuoMode == zovizid_api_RspDuoMode_Slave ? 1 : 0;
    entry.object = object;
    entry.device = device;
    entry.device.dev = nullptr;
    std::lock_guard<std::mutex> lock(registryLock());
    registries().selected.push_back(entry);
}

// Finds the selection by serial number and slave flag, and removes it from the list. The tuner is
// compared for slaves only, so the record of a master or single tuner still matches after its
// tuner field has changed. Null means there was no match.
DeviceObject* takeSelection(const zovizid_api_DeviceT& device) {
    char serial[ZOVIZID_API_MAX_SER_NO_LEN];
    copySerial(serial, device.SerNo);
    const uint8_t slave = device.rspDuoMode == zovizid_api_RspDuoMode_Slave ? 1 : 0;
    std::lock_guard<std::mutex> lock(registryLock());
    HandleEntry* own = device.dev != nullptr ? entryForLocked(device.dev) : nullptr;
    DeviceObject* ownObject = own != nullptr ? own->object : nullptr;
    std::vector<SelectedEntry>& selected = registries().selected;
    auto chosen = selected.end();
    for (auto it = selected.begin(); it != selected.end(); ++it) {
        if (it->slave != slave) continue;
        if (slave != 0 && it->tuner != static_cast<uint32_t>(device.tuner)) continue;
        if (!platform::equalsIgnoringAsciiCase(it->serial, serial)) continue;
        // The first match is provisional, and one for the object behind the record's own handle
        // replaces it. With matches X, Y and Z and a handle for Y, X is chosen first, then Y, and
        // the search ends. With a stale or null handle X stays.
        if (chosen == selected.end() || (ownObject != nullptr && it->object == ownObject)) chosen = it;
        if (ownObject != nullptr && it->object == ownObject) break;
    }
    if (chosen == selected.end()) return nullptr;
    DeviceObject* object = chosen->object;
    selected.erase(chosen);
    return object;
}

// Takes the newest selection and fills in the caller's record from the stored copy. When there is
// none, the record is left untouched.
DeviceObject* takeAnySelection(zovizid_api_DeviceT* device) {
    std::lock_guard<std::mutex> lock(registryLock());
    std::vector<SelectedEntry>& selected = registries().selected;
    if (selected.empty()) return nullptr;
    DeviceObject* object = selected.back().object;
    *device = selected.back().device;
    selected.pop_back();
    return object;
}

void clearSelections() {
    std::lock_guard<std::mutex> lock(registryLock());
    registries().selected.clear();
}

void retireThread(DeviceObject* object, void* thread) {
    std::lock_guard<std::mutex> lock(registryLock());
    registries().retired.push_back(RetiredThread{object, thread});
}

void reapRetired() {
    std::vector<RetiredThread> taken;
    {
        // The list is taken out under the lock and worked through without it, because a thread on
        // its way out may need registryLock() itself, for instance to let go of a DeviceRef.
        std::lock_guard<std::mutex> lock(registryLock());
        taken.swap(registries().retired);
    }
    std::vector<RetiredThread> kept;
    for (RetiredThread& entry : taken) {
        // The retired thread is on its way out (its device told it to stop);
        // it only has to return from the callback it is in.
        if (zovizid_ThreadClose(&entry.thread) != 0) {
            kept.push_back(entry);  // the calling thread itself
            continue;
        }
        // Only after the close succeeded, since until then the thread may still be using the
        // object.
        entry.object->destroy();
        delete entry.object;
    }
    if (kept.empty()) return;
    std::lock_guard<std::mutex> lock(registryLock());
    std::vector<RetiredThread>& retired = registries().retired;
    // Appended rather than swapped back, as other threads may have been retired in the meantime.
    retired.insert(retired.end(), kept.begin(), kept.end());
}

size_t retiredThreadCount() {
    std::lock_guard<std::mutex> lock(registryLock());
    return registries().retired.size();
}

// Without an open connection or an API mutex the answer is false, as there is no service to lose.
// A missing shared memory name settles it as gone; otherwise the mutex is tried without waiting.
// If it is obtained it is given back at once and the service counts as present, as it does for
// result 2; the remaining results count as gone.
bool serviceGone() {
    std::lock_guard<std::mutex> lock(connectionLock());
    ConnectionState& c = connection();
    if (connectionClosed() || c.apiMutex == nullptr) return false;
    if (!platform::web_shm::exists(ipc::prefixedName(ipc::kComShMemName))) return true;
    const int result = zovizid_MutexLock(c.apiMutex, 0);
    if (result == 0) {
        zovizid_MutexUnlock(c.apiMutex);
        return false;
    }
    return result != 2;
}

}  // namespace zovizid::client
