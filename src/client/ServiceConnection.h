// The client's side of the service connection: the global region, its two
// semaphores and the named API lock, opened by zovizid_api_Open.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/ClientState.h"
#include "core/api/ErrorRecord.h"
#include "core/ipc/ComShMem.h"

namespace zovizid::client {

struct ConnectionState {
    void* mapping = nullptr;  // zovizid mapping handle of the global region
    void* cmdSem = nullptr;
    void* respSem = nullptr;
    void* apiMutex = nullptr;
    ipc::ComShMem* region = nullptr;
    // Replaced under the connection lock; read by the log fronts.
    std::atomic<DebugLevel*> debugLevel{nullptr};
    uint8_t noHeartbeat = 0;
    ErrorRecord apiError{};
    ErrorRecord serviceError{};
    uint8_t deviceSelected = 0;
};

ConnectionState& connection();
bool connectionClosed();

int OpenServiceConnection();
int CloseServiceConnection();
int LockDeviceApi();
int UnlockDeviceApi();
// Called with the API lock held, before any field of the region is written:
// an answer that arrived after its command timed out is taken first, so the
// service is known to be done with the region before it is overwritten.
// Writes the command word.
ipc::ComShMem& BeginCommand(uint32_t command);
// Takes a response left by a command that timed out; true when there was one.
bool ClearStaleResponse();
int SendCommandAndWaitForResponse();
int SendCommandAndWaitForResponseLong();
void closeConnectionObjects();

}  // namespace zovizid::client
