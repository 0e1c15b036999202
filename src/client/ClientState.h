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
void unregisterDevice(DeviceObject* object);
// The live object of handle, or null (also for null and for stale handles).
DeviceObject* liveDevice(const void* handle);
bool isLiveDevice(const void* handle);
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
void clearSelections();

// Device objects whose threads were stopped from one of their own threads
// wait here until the thread has ended; reapRetired joins and frees them.
void retireThread(DeviceObject* object, void* thread);
void reapRetired();

// Tells a dead service from a busy one after a semaphore wait failed.
bool serviceGone();

}  // namespace zovizid::client
