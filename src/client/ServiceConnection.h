// The client's side of the service connection: the global region, its two
// semaphores and the named API lock, opened by zovizid_api_Open.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/ClientState.h"
#include "client/NumberedCommands.h"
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
    // Guarded by the API lock: the global commands' numbers and the answer
    // owed to one that timed out.
    NumberedCommands commands{ipc::kComSequenceOffset};
};

ConnectionState& connection();
bool connectionClosed();

int OpenServiceConnection();
int CloseServiceConnection();
int LockDeviceApi();
int UnlockDeviceApi();
// Called with the API lock held, before any field of the region is written:
// the answer to a command that timed out is waited for first (as long as an
// answer is), so that the service is done with the region before it is
// written again. Writes the command word; null when there is no region or
// that answer did not come (the caller answers zovizid_api_ServiceNotResponding).
ipc::ComShMem* BeginCommand(uint32_t command);
// The wait of BeginCommand for a late answer; true when the region is free.
bool ClearStaleResponse();
int SendCommandAndWaitForResponse();
int SendCommandAndWaitForResponseLong();
void closeConnectionObjects();

}  // namespace zovizid::client
