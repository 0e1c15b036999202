// Process-wide state of the client half: the two client locks, the log
// threshold object, error recording and the registries that tell a live
// device handle from a stale one.
//
// Lock order: the named API lock may be held when the registry lock is
// taken; the registry lock is a leaf. The connection lock is only ever held
// around a look at the level object, a log write or a zero-wait try of the
// API lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "core/api/ErrorRecord.h"
#include "zovizid_api.h"

namespace zovizid::client {

class DeviceObject;

std::mutex& connectionLock();
std::mutex& registryLock();

// Threshold of client log lines: 0 off, else the lowest level written.
class DebugLevel {
public:
    DebugLevel() = default;
    void set(int level) { level_.store(level, std::memory_order_relaxed); }
    int get() const { return level_.load(std::memory_order_relaxed); }
    bool enabled(int level) const {
        const int threshold = get();
        return threshold != 0 && level >= threshold;
    }

private:
    std::atomic<int> level_{3};
};

// Error records, stamped with the wall clock in microseconds.
void recordError(ErrorRecord* record, const char* file, const char* function, int line, const char* format,
                 ...) __attribute__((format(printf, 5, 6)));
void recordErrorV(ErrorRecord* record, const char* file, const char* function, int line, const char* format,
                  va_list args);
void recordApiError(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Device handles. A handle is not the object's address but an identity made
// of a table index and that entry's generation, so a handle that was
// released never names a later device, whatever memory the later one uses.
void* registerDevice(DeviceObject* object);
// Closes the object's handles and drops its thread roles.
void unregisterDevice(DeviceObject* object);

// A live device object held for the length of one API call. A release closes
// the handle first, so that no later call can take the object, then waits
// until every call that holds it has returned before it takes the object
// apart: a call racing a release either finds the handle dead or finishes
// on an object that is still whole. Never hold one across a call that takes
// the API lock or releases a device: the release waits for it.
class DeviceRef {
public:
    DeviceRef() = default;
    DeviceRef(DeviceRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    DeviceRef& operator=(DeviceRef&& other) noexcept;
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    ~DeviceRef() { reset(); }

    DeviceObject* get() const { return object_; }
    DeviceObject* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset();

private:
    friend DeviceRef liveDevice(const void* handle);
    explicit DeviceRef(DeviceObject* held) : object_(held) {}
    DeviceObject* object_ = nullptr;
};

// The live object of handle, held (empty also for null and for stale handles).
DeviceRef liveDevice(const void* handle);
bool isLiveDevice(const void* handle);
// Closes the object's handles (its thread roles stay, so that its threads are
// still known while it is stopped) and waits until no call holds it.
void closeHandlesAndWait(DeviceObject* object);
bool anyLiveDevice();
// The released list keeps the most recent kReleasedHandles handles only.
constexpr size_t kReleasedHandles = 64;
void markReleased(const void* handle);
bool isReleasedHandle(const void* handle);
size_t releasedHandleCount();

// Device thread roles, matched by kernel thread id.
enum ThreadRoleKind : int { kRoleStream = 0, kRoleEvent = 1, kRoleHeartbeat = 2 };
void setThreadRole(DeviceObject* object, int role);
bool isThreadRole(DeviceObject* object, int role);

// Selected devices.
void rememberSelection(const zovizid_api_DeviceT& device, DeviceObject* object);
DeviceObject* takeSelection(const zovizid_api_DeviceT& device);
// Takes one selection, whichever, with the record it was selected with; null
// when none is left.
DeviceObject* takeAnySelection(zovizid_api_DeviceT* device);
void clearSelections();

// Device objects whose threads were stopped from one of their own threads
// wait here until the thread has ended. reapRetired joins and frees every
// one but that of the calling thread (the callback that released its own
// device may go on to call the API): a retired thread always has an owner
// that joins it, at the latest at the next API call from elsewhere.
void retireThread(DeviceObject* object, void* thread);
void reapRetired();
size_t retiredThreadCount();

// Tells a dead service from a busy one after a semaphore wait failed.
bool serviceGone();

}  // namespace zovizid::client
