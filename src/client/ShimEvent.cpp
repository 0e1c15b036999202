// Process-local manual-reset events of the OS shim.
#include <chrono>

#include "client/OsShim.h"
#include "client/ShimHandles.h"
#include "core/platform/Clock.h"

using zovizid::client::zovizid_Event;
using zovizid::client::findEvent;
using zovizid::client::platformTimeoutMs;
using zovizid::client::ShimHandleTable;
using zovizid::client::ShimObject;
using zovizid::client::ShimType;

namespace {

// Callers poll in short waits; a wait is never shorter than this.
constexpr unsigned kMinEventWaitMs = 10;

}  // namespace

int zovizid_EventCreate(void** event) {
    if (event == nullptr) {
        return 1;
    }
    *event = ShimHandleTable::instance().add(std::make_shared<zovizid_Event>());
    return 0;
}

// Returns 0 once the event is signalled, 1 for a handle that is not a live event and 2 when the
// time runs out. The wait does not clear the signal, so the event stays set for later waits until
// a reset.
int zovizid_EventWait(void* event, uint64_t ms) {
    auto handle = findEvent(event);
    if (!handle) {
        return 1;
    }
    unsigned limit = platformTimeoutMs(ms);
    // A request of 0 ms therefore still waits up to 10 ms when the event is not set.
    if (limit < kMinEventWaitMs) {
        limit = kMinEventWaitMs;
    }
    const int64_t deadline = zovizid::platform::steadyNow() + static_cast<int64_t>(limit) * 1000000;
    std::unique_lock<std::mutex> lock(handle->mutex);
    ++handle->waiting;
    int result = 0;
    // The flag is tested again after each wake-up and the time left is counted from the fixed
    // deadline, so spurious wake-ups neither end the wait nor lengthen it.
    while (!handle->signalled) {
        const int64_t left = deadline - zovizid::platform::steadyNow();
        if (left <= 0) {
            result = 2;
            break;
        }
        handle->changed.wait_for(lock, std::chrono::nanoseconds(left));
    }
    --handle->waiting;
    return result;
}

int zovizid_EventSet(void* event) {
    auto handle = findEvent(event);
    if (!handle) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->signalled = true;
    handle->changed.notify_all();
    return 0;
}

int zovizid_EventReset(void* event) {
    auto handle = findEvent(event);
    if (!handle) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->signalled = false;
    return 0;
}

// A wait already running holds its own reference, so the event outlives its handle until that wait
// returns; closing does not wake it.
int zovizid_EventClose(void** event) {
    if (event == nullptr || *event == nullptr) {
        return 0;
    }
    auto taken = ShimHandleTable::instance().take(
        *event, [](const ShimObject& object) { return object.type == ShimType::Event; });
    if (!taken) {
        return 1;
    }
    *event = nullptr;
    return 0;
}
