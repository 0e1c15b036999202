/*
 * Gives up selected devices in two halves: dropDeviceObject ends the client's side, and
 * sendRelease tells the service. releaseEverySelection runs both for each selection it takes, and
 * stops when takeAnySelection yields none.
 */
#include "client/DeviceRelease.h"

#include <cstring>

#include "client/ClientState.h"
#include "client/DeviceObject.h"
#include "client/LogForwarding.h"
#include "client/ServiceConnection.h"

namespace zovizid::client {

void dropDeviceObject(DeviceObject* object) {
    closeHandlesAndWait(object);
    void* handle = object->handle();
    object->clearConfigured();
    object->KillThreads();
    markReleased(handle);
    // Tested only after KillThreads. A retired object must not be deleted here, because one of its
    // own threads is still running this call.
    if (!object->retired()) {
        object->markReleasedObject();
        object->destroy();
        delete object;
    }
}

int sendRelease(const zovizid_api_DeviceT& device, int* result) {
    ipc::ComShMem* begun = BeginCommand(ipc::kComRelease);
    if (begun == nullptr) return 1;
    ipc::ComShMem& com = *begun;
    std::memcpy(&com.select.device, &device, sizeof device);
    // Only the region's copy loses the handle; the caller's record keeps it.
    com.select.device.dev = nullptr;
    if (SendCommandAndWaitForResponse() != 0) return 1;
    if (result != nullptr) *result = static_cast<int>(com.result);
    return 0;
}

void releaseEverySelection(const char* function) {
    for (;;) {
        // Taken as zovizid_api_ReleaseDevice takes it; a service that cannot
        // be locked cannot hear the release, but the device's threads and
        // channels still go.
        const bool locked = LockDeviceApi() == 0;
        zovizid_api_DeviceT device{};
        DeviceObject* object = takeAnySelection(&device);
        if (object == nullptr) {
            if (locked) UnlockDeviceApi();
            return;
        }
        char serial[ZOVIZID_API_MAX_SER_NO_LEN];
        std::memcpy(serial, device.SerNo, sizeof serial);
        // Forces a terminator, so that %s stops even when SerNo fills its whole array.
        serial[sizeof serial - 1] = '\0';
        log(2, function, "device %s was still selected: released", serial);
        dropDeviceObject(object);
        // An unanswered release does not end the loop; the remaining devices are still dropped.
        if (locked) sendRelease(device, nullptr);
        connection().deviceSelected = 0;
        if (locked) UnlockDeviceApi();
    }
}

}  // namespace zovizid::client
