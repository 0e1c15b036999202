/*
 * Opens, closes and guards the client's link to the service and carries the global commands over
 * it. Opening resets the one process-wide state, maps the shared region and then opens the API
 * mutex and the two semaphores; closing gives up the device selections before it closes those
 * objects. For a global command the caller takes the API lock, calls BeginCommand, fills its
 * fields, sends, reads the answer and only then unlocks, since the next holder writes the same
 * region. A command that timed out leaves an answer owed, which the next BeginCommand waits for.
 */
#include "client/ServiceConnection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/DeviceRelease.h"
#include "client/LogForwarding.h"
#include "client/OsShim.h"
#include "core/ipc/ObjectNames.h"

namespace zovizid::client {

namespace {

constexpr unsigned kResponseWaitMs = 1000;
constexpr unsigned kLongResponseWaitMs = 20000;
// Length of one try in LockDeviceApi, which repeats it; it sets how often the waiting is logged,
// not how long a caller may wait.
constexpr unsigned kApiLockSliceMs = 1000;
// 200 ms in steps of 10 ms allow at most 20 further tries.
constexpr int kOpenRetryBudgetMs = 200;
constexpr int kOpenRetryStepMs = 10;

// Outside the connection state: they survive zovizid_api_Open's reset.
std::atomic<uint8_t> closedFlag{0};  // read by device threads through serviceGone
// Zero until an open fails to map the region; that failure raises it to 200, and the next open may
// spend it.
int openRetryBudgetMs = 0;

DebugLevel& levelObject() {
    static DebugLevel* level = new DebugLevel();  // never freed: log fronts may still read it
    return *level;
}

void fail(const char* function, int line, const char* text) {
    log(3, function, "%s", text);
    recordApiError(__FILE__, function, line, "%s", text);
}

// The close calls accept null and set a handle they closed back to null, so a second run finds
// nothing left to do. The caller holds the connection lock.
void closeObjectsLocked(ConnectionState& c) {
    zovizid_SemaphoreClose(&c.respSem);
    zovizid_SemaphoreClose(&c.cmdSem);
    zovizid_MutexClose(&c.apiMutex);
    zovizid_MappingClose(&c.mapping);
    c.region = nullptr;
}

// Clears the handles without closing them, so closeObjectsLocked has to run first while they are
// open. noHeartbeat returns to 0 as well, so the heartbeat must be disabled again after each open.
void resetStateLocked(ConnectionState& c) {
    c.mapping = nullptr;
    c.cmdSem = nullptr;
    c.respSem = nullptr;
    c.apiMutex = nullptr;
    c.region = nullptr;
    c.debugLevel.store(nullptr, std::memory_order_release);
    c.noHeartbeat = 0;
    std::memset(&c.apiError, 0, sizeof c.apiError);
    std::memset(&c.serviceError, 0, sizeof c.serviceError);
    c.deviceSelected = 0;
    c.commands.forgetOwedAnswer();  // a region of the connection before; the next one is new
}

// Leaves c.mapping set even when it fails, because zovizid_MappingOpen then hands out an empty
// handle; the next open closes that one through closeObjectsLocked.
bool openGlobalMapping(ConnectionState& c) {
    const std::string name = ipc::prefixedName(ipc::kComShMemName);
    void* address = nullptr;
    if (zovizid_MappingOpen(&c.mapping, name.c_str(), ipc::kComShMemBytes, &address) == 0) {
        c.region = static_cast<ipc::ComShMem*>(address);
        return true;
    }
    if (openRetryBudgetMs <= 0) {
        fail("zovizid_api_Open", __LINE__, "Could not open file mapping object");
        openRetryBudgetMs = kOpenRetryBudgetMs;
        return false;
    }
    // The open after a failed one gives a service that is still starting a
    // little time to create its region.
    while (openRetryBudgetMs > 0) {
        zovizid_Sleep(kOpenRetryStepMs);
        // The failed try left an empty handle in c.mapping; without this close each step would use
        // up another slot of the handle table.
        zovizid_MappingClose(&c.mapping);
        if (zovizid_MappingOpen(&c.mapping, name.c_str(), ipc::kComShMemBytes, &address) == 0) {
            c.region = static_cast<ipc::ComShMem*>(address);
            openRetryBudgetMs = 0;
            return true;
        }
        openRetryBudgetMs -= kOpenRetryStepMs;
    }
    fail("zovizid_api_Open", __LINE__, "Could not open file mapping object (delayed)");
    openRetryBudgetMs = kOpenRetryBudgetMs;
    return false;
}

}  // namespace

ConnectionState& connection() {
    static ConnectionState* state = new ConnectionState();  // device threads may outlive main
    return *state;
}

bool connectionClosed() {
    return closedFlag != 0;
}

void closeConnectionObjects() {
    std::lock_guard<std::mutex> lock(connectionLock());
    closeObjectsLocked(connection());
}

int OpenServiceConnection() {
    logInfo("zovizid_api_Open");
    ConnectionState& c = connection();
    {
        std::lock_guard<std::mutex> lock(connectionLock());
        // After zovizid_api_Close the handles are already null; only a connection still open, or
        // one left by a failed open, has something to close.
        if (closedFlag == 0) closeObjectsLocked(c);
        resetStateLocked(c);
        levelObject().set(3);
        c.debugLevel.store(&levelObject(), std::memory_order_release);
        closedFlag = 0;
    }
    if (!openGlobalMapping(c)) return zovizid_api_Fail;
    const char* failure = nullptr;
    // The chain stops at the first failure, so a good respSem, opened last, means that the others
    // opened too.
    if (zovizid_MutexOpen(&c.apiMutex, ipc::prefixedName(ipc::kComMutexName).c_str()) != 0) {
        failure = "Could not create common mutex";
    } else if (zovizid_SemaphoreOpen(&c.cmdSem, ipc::prefixedName(ipc::kCmdSemaName).c_str()) != 0) {
        failure = "Could not create command semaphore";
    } else if (zovizid_SemaphoreOpen(&c.respSem, ipc::prefixedName(ipc::kRespSemaName).c_str()) != 0) {
        failure = "Could not create response semaphore";
    }
    if (failure == nullptr) return zovizid_api_Success;
    fail("zovizid_api_Open", __LINE__, failure);
    // Closes what did open as well as the empty handle of the one that failed, which brings
    // respSem back to null for the check in CloseServiceConnection.
    closeConnectionObjects();
    return zovizid_api_Fail;
}

int CloseServiceConnection() {
    logInfo("zovizid_api_Close");
    reapRetired();
    ConnectionState& c = connection();
    if (closedFlag != 0) {
        recordApiError(__FILE__, "zovizid_api_Close", __LINE__, "%s", "Already closed");
        return zovizid_api_Fail;
    }
    if (c.respSem == nullptr) {
        recordApiError(__FILE__, "zovizid_api_Close", __LINE__, "%s", "Not open");
        return zovizid_api_Fail;
    }
    // Done before the region and semaphores are closed, because telling the service about a
    // release needs them, and before the connection lock is taken.
    releaseEverySelection("zovizid_api_Close");
    std::lock_guard<std::mutex> lock(connectionLock());
    closeObjectsLocked(c);
    c.debugLevel.store(nullptr, std::memory_order_release);
    closedFlag = 1;
    return zovizid_api_Success;
}

int LockDeviceApi() {
    ConnectionState& c = connection();
    if (closedFlag != 0 || c.apiMutex == nullptr) {
        recordApiError(__FILE__, "zovizid_api_LockDeviceApi", __LINE__, "%s", "NULL ptr");
        return zovizid_api_Fail;
    }
    // Result 2 means that the slice ran out, so the wait goes on without limit; any other non-zero
    // result ends it.
    for (;;) {
        const int result = zovizid_MutexLock(c.apiMutex, kApiLockSliceMs);
        if (result == 0) return zovizid_api_Success;
        if (result != 2) {
            recordApiError(__FILE__, "zovizid_api_LockDeviceApi", __LINE__, "%s", "Service not responding");
            return zovizid_api_ServiceNotResponding;
        }
        log(1, "zovizid_api_LockDeviceApi", "Waiting for the API lock %d", result);
    }
}

int UnlockDeviceApi() {
    ConnectionState& c = connection();
    if (closedFlag != 0 || c.apiMutex == nullptr) {
        recordApiError(__FILE__, "zovizid_api_UnlockDeviceApi", __LINE__, "%s", "NULL ptr");
        return zovizid_api_Fail;
    }
    zovizid_MutexUnlock(c.apiMutex);
    return zovizid_api_Success;
}

namespace {

NumberedCommands::Channel globalChannel(ConnectionState& c) { return {c.cmdSem, c.respSem, c.region}; }

void notePassedOver(const NumberedCommands::Answer& answer, uint32_t number) {
    if (answer.passedOver != 0) log(2, "awaitAnswer", "an answer to another command than %u passed over", number);
}

// Returns 0 for an answer and 1 for a failed wait or a missing region. The caller holds the API
// lock and has already written the command and its fields.
int sendAndAwait(unsigned ms) {
    ConnectionState& c = connection();
    if (c.region == nullptr) return 1;
    const NumberedCommands::Answer answer = c.commands.send(globalChannel(c), c.region->command, ms);
    notePassedOver(answer, c.commands.lastNumber());
    return answer.wait == 0 ? 0 : 1;
}

}  // namespace

ipc::ComShMem* BeginCommand(uint32_t command) {
    ConnectionState& c = connection();
    if (c.region == nullptr || !ClearStaleResponse()) return nullptr;
    c.region->command = command;
    return c.region;
}

bool ClearStaleResponse() {
    ConnectionState& c = connection();
    if (!c.commands.answerOwed()) return true;
    // Read before the wait, so the messages below name the command that was owed, whatever the
    // wait does to that state.
    const uint32_t command = c.commands.owedCommand();
    const uint32_t number = c.commands.owedNumber();
    char text[96];
    std::snprintf(text, sizeof text, "zovizid_api: waiting for the late answer to command %u", command);
    logInfo(text);
    const NumberedCommands::Answer answer = c.commands.awaitOwedAnswer(globalChannel(c), kResponseWaitMs);
    notePassedOver(answer, number);
    if (answer.wait != 0) {
        log(2, "BeginCommand", "the service has not answered command %u yet", command);
        recordApiError(__FILE__, "BeginCommand", __LINE__, "the service has not answered command %u yet", command);
        return false;
    }
    logInfo("zovizid_api: stale service response cleared");
    return true;
}

// Gives the service 1000 ms. After a return of 1 the region holds no answer to read, and it must
// not be written again except through BeginCommand.
int SendCommandAndWaitForResponse() {
    if (sendAndAwait(kResponseWaitMs) == 0) return 0;
    ConnectionState& c = connection();
    const int command = c.region != nullptr ? static_cast<int>(c.region->command) : 0;
    log(2, "SendCommandAndWaitForResponse", "response to command %d timed out", command);
    recordApiError(__FILE__, "SendCommandAndWaitForResponse", __LINE__, "response to command %d timed out",
                   command);
    return 1;
}

// The same exchange with 20000 ms. A time-out is logged here but adds no API error record.
int SendCommandAndWaitForResponseLong() {
    if (sendAndAwait(kLongResponseWaitMs) == 0) return 0;
    ConnectionState& c = connection();
    const int command = c.region != nullptr ? static_cast<int>(c.region->command) : 0;
    log(2, "SendCommandAndWaitForResponseLong", "AwaitResponseLong for command %d timed out", command);
    return 1;
}

}  // namespace zovizid::client
