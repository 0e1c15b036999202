// The in-process receiver service: the device table, the global command
// channel served on the caller's service thread, the service devices of the
// selected receivers and the "heartbeat" watchdog.
//
// Lock order: the table mutex (recursive), then the open devices' mutex or
// a service device's outer and inner command mutexes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/platform/Logger.h"
#include "core/platform/Thread.h"
#include "service/Enumerator.h"
#include "service/GlobalChannel.h"
#include "service/OpenDevices.h"
#include "service/ServiceConfig.h"

namespace zovizid::platform {
class LogSink;
class UsbEnumerator;
}  // namespace zovizid::platform
namespace zovizid::service::stream {
class UsbEventThread;
}
namespace zovizid::device {
class Device;
}

namespace zovizid::service {

class ServiceCore {
public:
    static constexpr int kMissedRoundsLimit = 3;

    explicit ServiceCore(ServiceConfig config);
    ~ServiceCore();
    ServiceCore(const ServiceCore&) = delete;
    ServiceCore& operator=(const ServiceCore&) = delete;

    bool start();
    int run(const std::function<bool()>& stopPredicate);
    bool requestStop();
    bool waitStop(unsigned ms);
    void shutdown();

    int onGetDevices(ipc::ComShMem& com);
    int onSelectDevice(ipc::ComShMem& com);
    int onReleaseDevice(ipc::ComShMem& com);
    void releaseSlot(int slot);
    // A receiver a scan no longer finds: its client is told, then it is released.
    void releaseGoneSlot(int slot);
    void watchdogOnce();
    void suspendAllDevices();
    void resumeAllDevices();
    void recordError(const char* file, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Runs use on the driver of the selected receiver with this serial (case
    // ignored) while the driver cannot go; false when there is none. Any
    // thread; waits neither for the device table nor for a device operation,
    // and use must not either.
    bool withDriver(const std::string& serial, const std::function<void(device::Device&)>& use);
    // The USB ids of the listed receiver with this serial (case ignored);
    // false when the table has none.
    bool usbIdsOf(const std::string& serial, int* vid, int* pid);

    // The device table; read its slots under tableMutex().
    Enumerator& enumerator() { return enumerator_; }
    std::recursive_mutex& tableMutex() { return enumerator_.mutex(); }
    GlobalChannel& channel() { return *channel_; }
    platform::Logger& logger() { return logger_; }

private:
    int openDevice(ipc::ComShMem& com);
    void releaseWholeLocked(int slot, bool keepMode);
    void heartbeatLoop();

    ServiceConfig config_;
    platform::Logger logger_;
    std::string firmwareWarning_;
    Enumerator enumerator_;
    OpenDevices open_;  // the selected receivers' devices, for withDriver
    std::unique_ptr<GlobalChannel> channel_;
    std::unique_ptr<platform::Thread> heartbeat_;
    std::unique_ptr<stream::UsbEventThread> usbEvents_;
    std::atomic<uint8_t> stopRequested_{0};  // the service thread's stop flag; set, then the channel woken
    bool stopping_ = false;                  // guarded by stopMutex_
    bool started_ = false;
    std::atomic<uint8_t> shutDown_{0};
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
};

}  // namespace zovizid::service
