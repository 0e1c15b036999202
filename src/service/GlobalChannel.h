// The service's end of the global command channel: the one command path
// that exists before a receiver is selected. Served one command at a time on
// the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/api/ErrorRecord.h"
#include "core/ipc/ComShMem.h"
#include "core/platform/web_shm/WebShm.h"

namespace zovizid::platform {
class Logger;
}

namespace zovizid::service {

class GlobalChannel {
public:
    using Handler = std::function<int(ipc::ComShMem&)>;
    struct Handlers {
        Handler list;
        Handler select;
        Handler release;
    };

    // The logger is the service core's; not owned, may be null.
    GlobalChannel(platform::Logger* logger, Handlers handlers);
    ~GlobalChannel();
    GlobalChannel(const GlobalChannel&) = delete;
    GlobalChannel& operator=(const GlobalChannel&) = delete;

    // Creates the region, the API lock and both semaphores; false (with
    // everything released again) on the first failure.
    bool create();
    void close();
    // Serves at most one command; true when one was served and answered.
    // The wait for one gives up at once when *stop (may be null) is set and
    // wakeServer() called after it. Only one thread serves.
    bool serveOne(unsigned timeoutMs, const std::atomic<uint8_t>* stop = nullptr);
    // Ends the wait of a serveOne whose stop flag was just set; any thread.
    void wakeServer();
    void dispatch(ipc::ComShMem& region);

    ipc::ComShMem* region() const;
    ErrorRecord& errorRecord() { return error_; }

private:
    void releaseAll();

    platform::Logger* const logger_;
    Handlers handlers_;
    std::unique_ptr<platform::web_shm::Mapping> region_;
    std::unique_ptr<platform::web_shm::Mutex> apiLock_;
    // Replaced only under semaphoresMutex_, which wakeServer takes; the
    // serving thread reads it without.
    std::mutex semaphoresMutex_;
    std::unique_ptr<platform::web_shm::Semaphore> cmdSem_;
    std::unique_ptr<platform::web_shm::Semaphore> respSem_;
    ErrorRecord error_{};
};

}  // namespace zovizid::service
