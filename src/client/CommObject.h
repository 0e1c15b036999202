// The client's view of one of a device's four channels: two semaphores and,
// except for the heartbeat channel, a mapped region.
#pragma once

#include <cstddef>

namespace zovizid::client {

class DebugLevel;
class DeviceObject;

struct CommObject {
    void* mapping = nullptr;  // none for a channel without a region
    void* data = nullptr;     // mapped address
    void* cmdSem = nullptr;   // the client posts it (a command, a beat, a slot given back)
    void* respSem = nullptr;  // the client waits on it (an answer, a slot filled)

    // Closes the semaphores and the mapping and zeroes the object.
    void close();
};

constexpr size_t kCommNameBytes = 64;

// 0, or 1 on the first failure (recorded in the device's record); whatever
// was opened stays in comm for close().
int CreateCommObject(DeviceObject* device, const char* base, const char* channel, CommObject& comm, int size,
                     DebugLevel* level);

}  // namespace zovizid::client
