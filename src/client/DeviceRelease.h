// Giving a selected device up: its client object stopped and freed, and the
// service told, so that the receiver is free for the next selection.
#pragma once

#include "zovizid_api.h"

namespace zovizid::client {

class DeviceObject;

// Stops the object's threads and frees it, unless the call runs on one of
// its own threads: then it is retired and freed by a later reap. Calls in
// progress on the object return first; later ones find its handle dead.
void dropDeviceObject(DeviceObject* object);

// Global command 4 with the record, its handle field zeroed; the caller holds
// the API lock. 0 when the service answered (its result in *result, when
// given), 1 when it did not.
int sendRelease(const zovizid_api_DeviceT& device, int* result);

// Releases every device still selected, as zovizid_api_ReleaseDevice would:
// the connection is about to close, and a device left selected would keep
// its threads, and its heartbeat would keep the receiver taken, until the
// process ends.
void releaseEverySelection(const char* function);

}  // namespace zovizid::client
