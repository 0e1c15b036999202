// One opened receiver inside the service: its driver, the USB stream engine
// the driver reads from, its device channels and its threads
// ("heartbeat-m", "command-m", "stream", and for an RSPduo "heartbeat-s" and
// "command-s").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/device/common/Device.h"
#include "core/device/common/EventSink.h"
#include "core/platform/Logger.h"
#include "core/platform/Thread.h"
#include "service/DeviceChannel.h"
#include "zovizid_api.h"

namespace zovizid::platform {
class UsbDevice;
class LogSink;
}  // namespace zovizid::platform
namespace zovizid::device {
class StreamTransport;
class StreamSink;
}  // namespace zovizid::device

namespace zovizid::service {

struct DeviceSetup {
    uint32_t index = 0;
    uint8_t hwVer = 0;
    zovizid_api_RspDuoModeT rspDuoMode = zovizid_api_RspDuoMode_Unknown;
    double rspDuoSampleFreq = 0.0;  // Hz
    platform::UsbDevice* usb = nullptr;
    platform::LogSink* logSink = nullptr;
    uint8_t runThreads = 0;
    device::StreamTransport* transport = nullptr;
    device::StreamSink* sink = nullptr;
    uint8_t makeUsbAdapter = 0;
    bool blockDcTracking = false;  // handed to the driver's stream processor
    uint32_t reserved = 0;
    std::string serial;  // as the listing showed it
};

// Lifecycle: Built -> Open (channels made, threads serving) <-> Suspended
// (the driver uninitialised around a host suspend) -> Closing (the service
// core lets the device go: no watchdog post starts any more) -> StoppingStream
// -> StoppingHeartbeats -> StoppingCommands -> TornDown, each stage of
// teardown() ending one group of threads. A device that fails to open goes
// straight to teardown. advanceLocked() is the one place the phase changes.
class ServiceDevice {
public:
    enum class Phase : uint8_t {
        Built,
        Open,
        Suspended,
        Closing,
        StoppingStream,
        StoppingHeartbeats,
        StoppingCommands,
        TornDown,
    };

    class EventRouter final : public device::EventSink {
    public:
        explicit EventRouter(ServiceDevice& owner) : owner_(owner) {}
        void onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) override;

    private:
        ServiceDevice& owner_;
    };

    explicit ServiceDevice(const DeviceSetup& setup);
    ~ServiceDevice();
    ServiceDevice(const ServiceDevice&) = delete;
    ServiceDevice& operator=(const ServiceDevice&) = delete;

    bool createChannels();
    void finishSetup(zovizid_api_TunerSelectT tuner);
    void attachSlave();
    void detachSlave(bool disconnected);
    void detachMaster();
    // The watchdog's post: gives up after a bounded wait rather than hang
    // behind a client that does not take its events.
    bool postEvent(int eventId, const zovizid_api_EventParamsT* params);
    // The watchdog's removal notice: posted once per device; a post that
    // gave up is tried again at the next call. Nothing is posted once the
    // device is being released.
    bool postRemovedOnce();
    // The service core lets the device go: no watchdog post starts, one under
    // way gives up and is waited for, then everything stops (teardown), on
    // the caller's thread, whoever holds the last reference afterwards.
    void release();
    bool suspendStream();
    bool resumeStream();
    bool serveSlaveCommandOnce(unsigned waitMs);
    void resetSlaveParams();
    void teardown();

    DeviceChannel& master() { return master_; }
    DeviceChannel* slave() { return slave_.get(); }
    uint32_t routeTuner() const { return routeTuner_; }
    uint32_t slaveTunerBit() const { return slave_ ? routeTuner_ : 0; }
    const std::string& baseName() const { return master_.baseName(); }
    platform::Logger& logger() { return logger_; }
    device::Device* driver() const { return publishedDriver_.load(); }
    // Runs use on the driver while it cannot be replaced or freed, from any
    // thread; false when there is none. use must not wait for a device
    // operation: it holds up the driver's replacement and teardown.
    bool withDriver(const std::function<void(device::Device&)>& use);
    Phase phase() const { return phase_.load(); }
    // Test hook: the transport given in the setup, or the USB stream engine.
    device::StreamTransport* transport() const { return transport_; }

private:
    void slaveCommand(ipc::CmdMap& map);
    void invalidSlaveCommand(ipc::CmdMap& map);
    void heartbeatLoop(DeviceChannel& channel, const char* entry, const char* exit);
    void masterCommandLoop();
    void slaveCommandLoop();
    void streamLoop();
    void stopStreamThread();
    void advanceLocked(Phase to);
    void advance(Phase to);
    bool before(Phase p) const { return phase_.load() < p; }

    const DeviceSetup setup_;
    platform::Logger logger_;
    std::unique_ptr<device::StreamTransport> usbStream_;
    device::StreamTransport* transport_ = nullptr;
    DeviceChannel master_;
    std::unique_ptr<DeviceChannel> slave_;
    EventRouter router_;
    uint32_t routeTuner_ = 0;
    // driver_ changes on the service thread under driverMutex_ (a leaf after
    // the outer command mutex), which withDriver's readers take.
    std::mutex driverMutex_;
    std::unique_ptr<device::Device> driver_;
    std::atomic<device::Device*> publishedDriver_{nullptr};
    uint32_t tuner_ = zovizid_api_Tuner_A;
    std::unique_ptr<platform::Thread> heartbeatM_, commandM_, stream_, heartbeatS_, commandS_;

    // The lifecycle. stateMutex_ is a leaf after the command mutexes; the
    // threads read phase_ without it between their waits.
    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::atomic<Phase> phase_{Phase::Built};  // written under stateMutex_
    // The watchdog's removal notice, posted once; guarded by stateMutex_.
    enum class Removal : uint8_t { NotPosted, Posting, Posted };
    Removal removal_ = Removal::NotPosted;
    // The stream thread's stop byte, which the driver's loop reads: set when
    // the stream thread must end (teardown, or a new driver in finishSetup).
    std::atomic<uint8_t> streamStop_{0};
};

}  // namespace zovizid::service
