/*
 * Opens and closes the named semaphores and the mapped region that make up one channel to the
 * service. CreateCommObject fills a CommObject step by step and stops at the first failure,
 * leaving what it opened for close(), so a caller has to call close() after a failure too.
 */
#include "client/CommObject.h"

#include <cstdio>

#include "client/DeviceObject.h"
#include "client/LogForwarding.h"
#include "client/OsShim.h"

namespace zovizid::client {

void CommObject::close() {
    zovizid_SemaphoreClose(&cmdSem);
    zovizid_SemaphoreClose(&respSem);
    zovizid_MappingClose(&mapping);
    mapping = nullptr;
    data = nullptr;
    cmdSem = nullptr;
    respSem = nullptr;
}

int CreateCommObject(DeviceObject* device, const char* base, const char* channel, CommObject& comm, int size,
                     DebugLevel* /*level*/) {
    // Starting from nulls lets close() tell what was never opened. Anything still open in comm
    // would be lost here, so close it first.
    comm = CommObject{};
    char name[kCommNameBytes];
    std::snprintf(name, sizeof name, "%s_%sSem", base, channel);
    if (zovizid_SemaphoreOpen(&comm.cmdSem, name) != 0) {
        log(3, "CreateCommObject", "Could not create %s->cSem %s", channel, name);
        if (device != nullptr)
            device->recordError(__FILE__, "CreateCommObject", __LINE__, "Could not create %s->cSem %s", channel,
                                name);
        return 1;
    }
    // The two semaphore names differ by one letter: channel mCmd gives base_mCmdSem and
    // base_mCmdRSem.
    std::snprintf(name, sizeof name, "%s_%sRSem", base, channel);
    if (zovizid_SemaphoreOpen(&comm.respSem, name) != 0) {
        log(3, "CreateCommObject", "Could not create %s->rSem %s", channel, name);
        if (device != nullptr)
            device->recordError(__FILE__, "CreateCommObject", __LINE__, "Could not create %s->rSem %s", channel,
                                name);
        return 1;
    }
    // Size 0 means a channel of semaphores alone; mapping and data stay null.
    if (size <= 0) return 0;
    std::snprintf(name, sizeof name, "%s_%sMap", base, channel);
    if (zovizid_MappingOpen(&comm.mapping, name, static_cast<uint32_t>(size), &comm.data) != 0) {
        log(3, "CreateCommObject", "Could not open %s->map %s", channel, name);
        if (device != nullptr)
            device->recordError(__FILE__, "CreateCommObject", __LINE__, "Could not create %s->map %s", channel,
                                name);
        comm.data = nullptr;
        return 1;
    }
    return 0;
}

}  // namespace zovizid::client
