/*
 * Runs the server's side of a command channel in shared memory. After create() has made the
 * region, the lock and both semaphores, serveOne() waits for a command, lets dispatch() carry it
 * out and write the result into the region, and then signals the answer. Listing, selecting and
 * releasing go to the handlers given at construction, while the other commands are answered here.
 * The error record lives in error_ and reaches a client only through its own command.
 */
#include "service/GlobalChannel.h"

#include <cstring>

#include "core/api/ErrorInfo.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/Clock.h"
#include "core/platform/Logger.h"

namespace zovizid::service {

namespace {

constexpr float kServiceApiVersion = 1.02f;

}  // namespace

GlobalChannel::GlobalChannel(platform::Logger* logger, Handlers handlers)
    : logger_(logger), handlers_(std::move(handlers)) {}

GlobalChannel::~GlobalChannel() {
    close();
}

// Each step runs only while failure is null, so the first one that fails decides the logged
// message and the later objects are not created.
bool GlobalChannel::create() {
    namespace shm = platform::web_shm;
    const char* failure = nullptr;
    int error = 0;
    region_ = shm::create(ipc::prefixedName(ipc::kComShMemName), ipc::kComShMemBytes, &error);
    if (!region_ || region_->data() == nullptr) {
        failure = "Could not create file mapping object";
    }
    if (failure == nullptr) {
        apiLock_ = shm::Mutex::create(ipc::prefixedName(ipc::kComMutexName), &error);
        if (!apiLock_) failure = "Could not create common mutex";
    }
    if (failure == nullptr) {
        auto created = shm::Semaphore::create(ipc::prefixedName(ipc::kCmdSemaName), 0, 1, &error);
        if (!created) failure = "Could not create command semaphore";
        // The semaphore is created outside the lock and only moved in under it, so wakeServer is
        // not held up by the creation.
        std::lock_guard<std::mutex> lock(semaphoresMutex_);
        cmdSem_ = std::move(created);
    }
    if (failure == nullptr) {
        respSem_ = shm::Semaphore::create(ipc::prefixedName(ipc::kRespSemaName), 0, 1, &error);
        if (!respSem_) failure = "Could not create command semaphore";
    }
    if (failure == nullptr) return true;
    if (logger_ != nullptr) logger_->log(3, "create", "%s", failure);
    releaseAll();
    return false;
}

// Must not run while another thread is inside serveOne, which uses cmdSem_ without the lock.
// Resetting an empty pointer does nothing, so a partly finished create() and a repeated close()
// are both handled.
void GlobalChannel::releaseAll() {
    respSem_.reset();
    {
        std::lock_guard<std::mutex> lock(semaphoresMutex_);
        cmdSem_.reset();
    }
    apiLock_.reset();
    region_.reset();
}

void GlobalChannel::close() {
    releaseAll();
}

ipc::ComShMem* GlobalChannel::region() const {
    return region_ ? static_cast<ipc::ComShMem*>(region_->data()) : nullptr;
}

void GlobalChannel::wakeServer() {
    std::lock_guard<std::mutex> lock(semaphoresMutex_);
    if (cmdSem_) cmdSem_->wakeWaiters();
}

// False covers a channel that was not created as well as a wait that ended without a command; in
// neither case is an answer posted.
bool GlobalChannel::serveOne(unsigned timeoutMs, const std::atomic<uint8_t>* stop) {
    if (!cmdSem_) return false;
    if (cmdSem_->wait(timeoutMs, stop) != platform::web_shm::kOk) return false;
    ipc::ComShMem* com = region();
    if (com == nullptr) return false;
    if (logger_ != nullptr) logger_->log(1, "serveOne", "Got cmdId %d", static_cast<int>(com->command));
    // Read before the handler runs: the error record's copy covers those bytes.
    const uint32_t sequence = ipc::loadComSequence(*com);
    dispatch(*com);
    // Stored after dispatch has written the result and before the post, so a client woken by the
    // semaphore finds both in place. Using the saved number also restores it after an error record
    // was copied over it.
    ipc::storeComSequence(*com, sequence | ipc::kComAnswered);
    if (respSem_) respSem_->post(1, nullptr);
    return true;
}

void GlobalChannel::dispatch(ipc::ComShMem& com) {
    auto runHandler = [&com](const Handler& handler) {
        // An unset handler is answered with zovizid_api_Fail, since calling an empty std::function
        // would throw.
        com.result = handler ? static_cast<uint32_t>(handler(com)) : static_cast<uint32_t>(zovizid_api_Fail);
    };
    switch (com.command) {
    case ipc::kComApiVersion:
        com.version = kServiceApiVersion;
        com.result = zovizid_api_Success;
        break;
    case ipc::kComGetDevices:
        runHandler(handlers_.list);
        break;
    case ipc::kComSelect:
        runHandler(handlers_.select);
        break;
    case ipc::kComRelease:
        runHandler(handlers_.release);
        break;
    case ipc::kComLogLevel: {
        // Copied out of the shared region once, so the level that is logged is also the one
        // applied.
        const int level = com.debugLevel;
        if (logger_ != nullptr) {
            logger_->info("service log level: %d", level);
            logger_->setThreshold(level);
        }
        com.result = zovizid_api_Success;
        break;
    }
    case ipc::kComGetError:
        std::memcpy(&com.error, &error_, sizeof(error_));
        com.result = zovizid_api_Success;
        break;
    default:
        // Kept in error_, so a later kComGetError can fetch the reason for this failure.
        setErrorInfoF(&error_, static_cast<uint64_t>(platform::wallClockMicros()), "src/service/GlobalChannel",
                      "dispatch", 118, "Unknown command");
        com.result = zovizid_api_Fail;
        break;
    }
}

}  // namespace zovizid::service
